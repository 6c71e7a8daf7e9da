#pragma once
// Readable names of the activation keys in "orvelane.json": letters and digits are named by the
// character itself, every other nameable key by a row of KeyNameTable.
#include <cstddef>
#include <string>

struct KeyNameRow {
    int code;          // Windows virtual-key code
    const char* name;  // lower-case ASCII
};

// Searched from the first row; names and codes are each unique.
extern const KeyNameRow KeyNameTable[];
extern const size_t KeyNameTableSize;

// Virtual-key code for a name, ignoring ASCII case; 0 when the name is unknown or empty.
// Callers keep the low 8 bits.
int ParseKeyName(const char* name);
// Lower-case name of a virtual-key code; empty when the code has no name.
std::string FormatKeyName(int code);
