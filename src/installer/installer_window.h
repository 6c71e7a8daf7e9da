#pragma once
// The installer window: the progress of the runtime download, drawn on the render thread while
// the overlay is in the Progress state.
#include "imgui.h"

// Once per frame inside the ImGui frame; centred on the host's screen when first shown.
void DrawInstallerWindow();
// The same, centred on a screen of the given size (for callers without a host).
void DrawInstallerWindow(const ImVec2& screenSize);
