#pragma once
// Reads the device's back buffer: whole frames as PNG files, single pixels for checks.
#include <d3d9.h>
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

bool SaveBackBufferPng(IDirect3DDevice9* device, const std::wstring& path);
// 0xRRGGBB of one back-buffer pixel, or -1 when it cannot be read.
long long ReadBackBufferPixel(IDirect3DDevice9* device, int x, int y);

// A rectangle of one colour found on the back buffer.
struct ColorBox {
    int x, y, width, height;
};
// The bounding boxes of the 4-connected areas whose colour is within `tolerance` of
// 0xRRGGBB in every channel, in reading order (top to bottom, then left to right).
std::vector<ColorBox> FindColorBoxes(IDirect3DDevice9* device, uint32_t rgb, int tolerance);

}  // namespace standin
