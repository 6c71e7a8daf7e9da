#pragma once
// The address bar: the field that takes an address or search words, the short form of
// addresses, and the classification of what is typed.
#include <imgui.h>
#include <string>

#include "engine/address_text.h"  // AddressMode, ClassifyAddressText, NormalizeDisplayUrl

struct BrowserTab;

// Draws the bar at the cursor; true in the frame in which Enter was pressed in the field.
// While the field is edited it shows the page's whole address, scheme included.
bool DrawAddressBar(BrowserTab* tab, const ImVec2& size);
// The field's callback: on an edit, sets the tab's mode from the text; in the frame the field
// takes the keyboard, puts the page's whole address in place of its short form. Returns 0.
int AddressFieldCallback(ImGuiInputTextCallbackData* data);
// The next frame's field takes the keyboard with its text selected (Ctrl+L, a new tab).
void FocusAddressBar();
// The address Enter loads for the text: the address with its scheme, or the search address
// followed by the words, percent-encoded.
std::string NavigationTarget(const std::string& text);
