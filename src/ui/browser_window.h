#pragma once
// The browser window: the tab row, the control row with the navigation buttons, the address
// bar and the theme switch, and the page area with the active tab's page. Besides drawing,
// it tells the window message hook where input should go.
#include <atomic>

#include <imgui.h>

// Hover and focus of the page area, written by the window once per frame on the render thread
// and read by the window message hook (the whole window's are in the overlay's record). Each
// keeps its last value in frames in which the page area is not drawn.
extern std::atomic<bool> ContentFocused;
extern std::atomic<bool> ContentHovered;

// Once per frame inside the ImGui frame while the overlay is in the Window state.
void DrawBrowserWindow();
