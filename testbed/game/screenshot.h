#pragma once
// Reads the device's back buffer: whole frames as PNG files, single pixels for checks.
#include <d3d9.h>
#include <cstdint>
#include <string>

namespace standin {

bool SaveBackBufferPng(IDirect3DDevice9* device, const std::wstring& path);
// 0xRRGGBB of one back-buffer pixel, or -1 when it cannot be read.
long long ReadBackBufferPixel(IDirect3DDevice9* device, int x, int y);

}  // namespace standin
