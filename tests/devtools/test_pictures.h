#pragma once
// Pictures as the browser sends them in screencast frames: BGRA pixels encoded as PNG (by the
// Windows Imaging Component, the caller's thread in COM) or JPEG (by libjpeg-turbo, as the
// browser's own encoder is, in 4:2:0) and written in base64.
#include <guiddef.h>

#include <cstdint>
#include <string>
#include <vector>

namespace devtoolstest {

struct Picture {
    Picture(int width, int height, uint32_t color) : width(width), height(height), pixels(size_t(width) * height, color) {}
    void Fill(int x, int y, int w, int h, uint32_t color) {
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col) pixels[size_t(row) * width + col] = color;
    }
    int width, height;
    std::vector<uint32_t> pixels;
};

std::string Base64(const std::string& bytes);
// The picture's file bytes in the container (GUID_ContainerFormatPng or ...Jpeg, the latter of
// quality 85 as the engine asks for); empty on failure.
std::string EncodePicture(const Picture& picture, const GUID& container);

}  // namespace devtoolstest
