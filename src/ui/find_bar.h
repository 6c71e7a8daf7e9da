#pragma once
// Find in page: a field at the page area's top-right corner that finds as the player types,
// with the count of matches ("3 из 17"), the previous and next match and a close button.
#include <imgui.h>

class CWebView;

// Inside the page area, after the page image, while the view's find field is open. topLeft and
// size are the page area's, in screen pixels.
void DrawFindBar(CWebView& view, const ImVec2& topLeft, const ImVec2& size);
