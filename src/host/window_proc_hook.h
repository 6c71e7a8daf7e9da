#pragma once
// The game window's subclass: message-loop work for the engine, the hot key and Escape,
// input for ImGui and the page, and what the game still sees.
#include <windows.h>

extern LONG_PTR OldWindowProc;

LRESULT CALLBACK WindowProcHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Frame hook: subclass the game window. Detach: put the old procedure back.
void SubclassGameWindow();
void RestoreWindowProc();
