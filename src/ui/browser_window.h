#pragma once
// The browser window: the tab row, the control row with the navigation buttons, the address
// bar and the theme switch, and the page area with the active tab's page. Besides drawing,
// it tells the window message hook where input should go (through the overlay's record).
#include <imgui.h>

// Once per frame inside the ImGui frame while the overlay is in the Window state.
void DrawBrowserWindow();
