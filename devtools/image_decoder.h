#pragma once
// Screencast frames arrive as base64 text of a PNG or JPEG image; the page wants BGRA pixels.
// The image formats are decoded by the Windows Imaging Component.
#include <cstdint>
#include <string>
#include <vector>

namespace devtools {

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // BGRA, rows packed, top row first
};

// Standard base64 (the protocol's binary fields); false on a character outside the alphabet.
bool DecodeBase64(const char* text, size_t length, std::string* bytes);

// Decodes a PNG or JPEG image into BGRA; false when WIC cannot read it. Any thread that has
// COM initialised (the frame worker and the UI thread do); each thread has a decoder factory
// of its own until it calls ReleaseImageDecoder, before it leaves COM.
bool DecodeImage(const void* bytes, size_t size, DecodedImage* image);
void ReleaseImageDecoder();

}  // namespace devtools
