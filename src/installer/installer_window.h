#pragma once
// The installer window: the progress of the runtime download, drawn on the render thread while
// the overlay is in the Progress state.
#include "imgui.h"

// Once per frame inside the ImGui frame; centred when first shown on the screen that
// DialogScreenSize names (the host's).
void DrawInstallerWindow();
