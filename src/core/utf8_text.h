#pragma once
// Cutting UTF-8 text to a size without leaving part of a character behind: a partial character
// cannot be written back as a JSON string, nor shown, nor converted.
#include <cstddef>
#include <string>

// The length of the longest prefix of text[0, size) that does not end inside a character: a
// last character whose lead byte asks for more bytes than are left is dropped whole.
inline size_t WholeUtf8Prefix(const char* text, size_t size) {
    size_t start = size;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return size;
    const size_t lead = start - 1;
    const unsigned char first = static_cast<unsigned char>(text[lead]);
    const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return size - lead < length ? lead : size;
}

// Cuts the text to at most maxBytes, never inside a character.
inline void CutUtf8(std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return;
    text.resize(WholeUtf8Prefix(text.data(), maxBytes));
}
