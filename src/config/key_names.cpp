/*
 * Maps Windows virtual-key codes to the lower-case names used in the settings file and back.
 * Letters and digits need no rows, because their ASCII values equal their key codes; every other
 * key is found by a linear scan of KeyNameTable.
 */
#include "config/key_names.h"

#include <iterator>

// Both functions scan this table from the first row. Since codes and names are each unique, a
// row's name parses back to its code.
const KeyNameRow KeyNameTable[] = {
    // Mouse buttons
    {0x01, "lbutton"}, {0x02, "rbutton"}, {0x04, "mbutton"}, {0x05, "mouse_4"}, {0x06, "mouse_5"},
    // Control keys
    {0x08, "backspace"}, {0x09, "tab"}, {0x0D, "return"},
    {0xA0, "lshift"}, {0xA1, "rshift"}, {0xA2, "lctrl"}, {0xA3, "rctrl"}, {0xA4, "lalt"}, {0xA5, "ralt"},
    {0x20, "space"}, {0x21, "pageup"}, {0x22, "pagedn"}, {0x23, "end"}, {0x24, "home"},
    {0x25, "left"}, {0x26, "up"}, {0x27, "right"}, {0x28, "down"},
    {0x2D, "insert"}, {0x2E, "delete"}, {0x13, "pause"},
    // Numeric keypad
    {0x60, "np0"}, {0x61, "np1"}, {0x62, "np2"}, {0x63, "np3"}, {0x64, "np4"},
    {0x65, "np5"}, {0x66, "np6"}, {0x67, "np7"}, {0x68, "np8"}, {0x69, "np9"},
    {0x6A, "multiply"}, {0x6B, "add"}, {0x6C, "separator"}, {0x6D, "subtract"}, {0x6E, "decimal"},
    {0x6F, "divide"},
    // Function keys
    {0x70, "f1"}, {0x71, "f2"}, {0x72, "f3"}, {0x73, "f4"}, {0x74, "f5"}, {0x75, "f6"},
    {0x76, "f7"}, {0x77, "f8"}, {0x78, "f9"}, {0x79, "f10"}, {0x7A, "f11"}, {0x7B, "f12"},
    {0x7C, "f13"}, {0x7D, "f14"}, {0x7E, "f15"}, {0x7F, "f16"}, {0x80, "f17"}, {0x81, "f18"},
    {0x82, "f19"}, {0x83, "f20"}, {0x84, "f21"}, {0x85, "f22"}, {0x86, "f23"}, {0x87, "f24"},
    // Punctuation keys
    {0xBB, "oem_plus"}, {0xBC, "oem_comma"}, {0xBD, "oem_minus"}, {0xBE, "oem_period"},
    {0xBA, "oem_1"}, {0xBF, "oem_2"}, {0xC0, "oem_3"}, {0xDB, "oem_4"}, {0xDC, "oem_5"},
    {0xDD, "oem_6"}, {0xDE, "oem_7"}, {0xDF, "oem_8"},
};
const size_t KeyNameTableSize = std::size(KeyNameTable);

namespace {

// Adds 0x20, the gap between ASCII upper and lower case: 'T' (0x54) becomes 't' (0x74). Other
// bytes, including UTF-8 bytes above 0x7F, pass unchanged.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }

// Case-insensitive for ASCII letters only, so the result never depends on the C locale.
bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (AsciiLower(*a) != AsciiLower(*b)) return false;
    // Equal only when both strings end together, so "f1" does not match "f10".
    return *a == *b;
}

}  // namespace

int ParseKeyName(const char* name) {
    if (!name || !*name) return 0;
    // A single character counts only as a letter or digit. 'q' gives 0x51, the same as 'Q'. Any
    // other single character finds no row in the table and yields 0.
    if (name[1] == '\0') {
        char c = name[0];
        if (c >= '0' && c <= '9') return c;
        if (c >= 'A' && c <= 'Z') return c;
        if (c >= 'a' && c <= 'z') return c - 0x20;
    }
    for (const KeyNameRow& row : KeyNameTable)
        if (EqualsIgnoringAsciiCase(name, row.name)) return row.code;
    return 0;
}

std::string FormatKeyName(int code) {
    // Letters are written in lower case: code 0x51 gives "q", which ParseKeyName reads back as
    // 0x51.
    if (code >= 'A' && code <= 'Z') return std::string(1, static_cast<char>(code + 0x20));
    if (code >= '0' && code <= '9') return std::string(1, static_cast<char>(code));
    for (const KeyNameRow& row : KeyNameTable)
        if (row.code == code) return row.name;
    // A code with no name gives "", which ParseKeyName turns back into 0.
    return {};
}
