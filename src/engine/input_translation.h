#pragma once
// Engine event flags from the state of the keyboard and the mouse, and the characters of an
// ANSI window.
#include <windows.h>
#include <cstdint>
#include <string>

// From the key-state word of a mouse message, plus Alt, Num Lock and Caps Lock.
uint32_t GetMouseModifiers(WPARAM keyState);
// From the key state, plus the key pad and left/right flag the key code and lParam give.
uint32_t GetKeyModifiers(WPARAM keyCode, LPARAM lParam);
// The UTF-16 unit of a character message of an ANSI window: its low byte is a character of
// the system code page. 0 when the byte is no character on its own (a DBCS lead byte).
int AnsiCharacterUnit(WPARAM wParam);

// Reads the character messages of an ANSI window as UTF-16: under a double-byte code page
// (Chinese, Japanese, Korean) a character comes as a lead byte and a trail byte, in two
// messages, and the lead byte is kept until its trail byte arrives.
class AnsiCharacterReader {
public:
    // The UTF-16 units the message's byte completes: none for a lead byte (or a byte that is no
    // character), one or two otherwise.
    std::wstring Take(WPARAM wParam);

private:
    char lead_ = 0;  // waiting for its trail byte
};
