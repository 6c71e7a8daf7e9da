#pragma once
// The browser window: the tab row, the control row with the navigation buttons, the address
// bar and the theme switch, and the page area with the active tab's page. Besides drawing,
// it tells the window message hook where input should go.
#include <atomic>

#include <imgui.h>

// Hover and focus of the whole window (with its children) and of the page area, written by
// the window once per frame on the render thread and read by the window message hook. Each
// keeps its last value in frames in which its part of the window is not drawn.
extern std::atomic<bool> WindowFocused;
extern std::atomic<bool> WindowHovered;
extern std::atomic<bool> ContentFocused;
extern std::atomic<bool> ContentHovered;

// The page area's size when the window last drew it; the Passive view draws the page this size.
extern ImVec2 LastContentSize;

// Once per frame inside the ImGui frame while OverlayState is Window.
void DrawBrowserWindow();
