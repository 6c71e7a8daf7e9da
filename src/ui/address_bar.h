#pragma once
// The address bar: the field that takes an address or search words, the short form of
// addresses, and the classification of what is typed.
#include <imgui.h>
#include <string>

#include "engine/address_text.h"  // AddressMode, ClassifyAddressText, NormalizeDisplayUrl

struct BrowserTab;

// Draws the bar at the cursor; true in the frame in which Enter was pressed in the field.
bool DrawAddressBar(BrowserTab* tab, const ImVec2& size);
// The field's edit callback: sets the tab's mode from the text. Returns 0.
int ClassifyAddressInput(ImGuiInputTextCallbackData* data);
// The address the tab navigates to on Enter: the text as typed, or the search address
// followed by the words.
std::string NavigationTarget(AddressMode mode, const std::string& text);
