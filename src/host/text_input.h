#pragma once
// Characters and input-method text while the browser window has the keyboard, for the
// overlay's own fields (Dear ImGui) and for the page, each character whole. The game's window
// procedure thread only.
#include <windows.h>

#include <cstdint>

// WM_CHAR / WM_SYSCHAR: true when the game must not see it.
bool TakeCharacter(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool toPage, bool windowFocused);
// WM_IME_*: true when the message was taken (the game and the system's input-method windows
// then do not see it).
bool TakeInputMethodMessage(HWND window, UINT message, LPARAM lParam, bool toPage, bool windowFocused);
