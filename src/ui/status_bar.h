#pragma once
// The two text boxes the engine fills for the page: its tooltip next to the mouse cursor and
// its status text at the page area's bottom-left corner. Both are drawn inside the page area,
// above every window, and never take input.
#include <imgui.h>

struct BrowserTab;
class CWebView;

// The page's tooltip, while it has one; ImGui places it at the mouse cursor.
void DrawPageTooltip(const CWebView& view);
// The page's status text with its bottom-left corner at the anchor (the page area's
// bottom-left corner); while the mouse is over it, it moves below the anchor out of the way.
void DrawStatusBar(BrowserTab* tab, const ImVec2& anchor);
