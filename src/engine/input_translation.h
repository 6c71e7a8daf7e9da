#pragma once
// Engine event flags from the state of the keyboard and the mouse.
#include <windows.h>
#include <cstdint>

// From the key-state word of a mouse message, plus Alt, Num Lock and Caps Lock.
uint32_t GetMouseModifiers(WPARAM keyState);
// From the key state, plus the key pad and left/right flag the key code and lParam give.
uint32_t GetKeyModifiers(WPARAM keyCode, LPARAM lParam);
