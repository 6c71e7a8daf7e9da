#pragma once
// The page's own dialogs (alert, confirm, prompt, "leave this page?") drawn over its page area
// in the overlay's theme, and the player's answer handed back to the page.
#include <imgui.h>

class CWebView;

// Inside the page area, after the page image, while the view has a dialog: dims the page and
// draws the dialog near the area's top. topLeft and size are the page area's, in screen pixels.
void DrawPageDialog(CWebView& view, const ImVec2& topLeft, const ImVec2& size);
