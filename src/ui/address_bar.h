#pragma once
// The address bar: the field that takes an address or search words, the short form of
// addresses, and the classification of what is typed.
#include <imgui.h>
#include <string>

struct BrowserTab;

// What the address field of a tab holds.
enum AddressMode : int32_t { Url = 0, Search = 1 };

// Draws the bar at the cursor; true in the frame in which Enter was pressed in the field.
bool DrawAddressBar(BrowserTab* tab, const ImVec2& size);
// The field's edit callback: sets the tab's mode from the text. Returns 0.
int ClassifyAddressInput(ImGuiInputTextCallbackData* data);
// Rewrites a URL into the short form shown in the field (no scheme, no "www.", no lone
// trailing slash).
void NormalizeDisplayUrl(std::string& url);
// Url or Search for a text, by the address pattern.
AddressMode ClassifyAddressText(const std::string& text);
// The address the tab navigates to on Enter: the text as typed, or the search address
// followed by the words.
std::string NavigationTarget(AddressMode mode, const std::string& text);
