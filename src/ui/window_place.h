#pragma once
// Where the browser window opens: the place and size the player left it at, made to fit the
// screen it opens on now, which may be smaller than the one it was saved on.
struct WindowPlace {
    float x, y, w, h;
};

// The saved window wholly on a screen of that size: each side as saved but within the window's
// minimum and the screen's size, and the place moved just enough for the whole window to lie on
// the screen. A screen smaller than the minimum gets the minimum at its top-left corner.
WindowPlace FitWindowOnScreen(const WindowPlace& saved, float screenWidth, float screenHeight, float minimumWidth,
                              float minimumHeight);
