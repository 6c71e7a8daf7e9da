#pragma once
// Screencast frames arrive as base64 text of a PNG or JPEG image; the page wants BGRA pixels.
// JPEG frames (the browser's while a page moves) are decoded by libjpeg-turbo straight into
// BGRA, PNG frames (one exact frame once a page rests) by libspng; both many times faster than
// the Windows Imaging Component under Wine (the DevTools benchmark compares them).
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

// Decodes a JPEG or PNG image into BGRA, by its signature; false, with the reason in `error`
// when given, for bytes that are neither, a corrupt or truncated image, or one larger than
// 16384 pixels a side (the image is then left empty). A JPEG is decoded into the image's own
// pixel buffer when it is large enough. Any thread. Each thread keeps decoders of its own until it calls
// ReleaseImageDecoder (before it leaves COM, where it used WIC).
bool DecodeImage(const void* bytes, size_t size, DecodedImage* image, std::string* error = nullptr);
void ReleaseImageDecoder();

// The decoders on their own, for the tests and the benchmark that compares them: JPEG through
// libjpeg-turbo, PNG through libspng, and any format Windows reads through WIC (which needs
// COM initialised on the thread).
bool DecodeJpeg(const void* bytes, size_t size, DecodedImage* image, std::string* error = nullptr);
bool DecodePng(const void* bytes, size_t size, DecodedImage* image, std::string* error = nullptr);
bool DecodeWithWic(const void* bytes, size_t size, DecodedImage* image, std::string* error = nullptr);

// "libjpeg-turbo 2.1.5": the JPEG decoder the engine was built with.
const char* JpegDecoderVersion();

}  // namespace devtools
