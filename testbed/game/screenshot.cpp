/*
 * Copies the device's back buffer into system memory and answers three questions from that copy: a
 * PNG file of the frame, the bounding boxes of areas of about one colour, and one pixel's colour.
 * Each public function takes a fresh copy, so it sees the buffer as it is at call time. Each
 * returns its failure value (false, an empty list, or -1) when there is no device or the copy
 * fails. Pixels in the copy are 4 bytes in B, G, R, X order, row after row.
 */
#include "screenshot.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "png_file.h"

namespace standin {
namespace {

// Copies the back buffer into system memory as 32-bit BGRX rows.
bool ReadBackBuffer(IDirect3DDevice9* device, std::vector<uint8_t>& pixels, UINT& width, UINT& height) {
    IDirect3DSurface9* backBuffer = nullptr;
    if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer))) return false;
    D3DSURFACE_DESC desc;
    backBuffer->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    // A render target cannot be locked directly, so its contents are fetched with
    // GetRenderTargetData into a system-memory surface of the same size and format.
    bool ok = SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
              SUCCEEDED(device->GetRenderTargetData(backBuffer, copy));
    D3DLOCKED_RECT locked;
    if (ok && SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        width = desc.Width;
        height = desc.Height;
        // Rows are packed to width * 4 bytes, dropping any padding where Pitch is larger, so pixel
        // (x, y) sits at (y * width + x) * 4.
        pixels.resize(static_cast<size_t>(width) * height * 4);
        for (UINT row = 0; row < height; ++row)
            memcpy(&pixels[static_cast<size_t>(row) * width * 4], static_cast<uint8_t*>(locked.pBits) + row * locked.Pitch, width * 4);
        copy->UnlockRect();
    } else {
        ok = false;
    }
    // The surfaces are released on the failure path as well as on success.
    if (copy) copy->Release();
    backBuffer->Release();
    return ok;
}

}  // namespace

bool SaveBackBufferPng(IDirect3DDevice9* device, const std::wstring& path) {
    std::vector<uint8_t> pixels;
    UINT width = 0, height = 0;
    if (!device || !ReadBackBuffer(device, pixels, width, height)) return false;
    // The X byte holds no defined alpha, so it is set to 255 to keep the PNG opaque.
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;  // X8 → opaque
    return SavePng(path, pixels.data(), width, height);
}

// Finds 4-connected areas of matching pixels with an explicit stack and returns each area's
// bounding box. Areas are found in row-major order, so the boxes come ordered by their first
// pixel: topmost row first, then leftmost within that row.
std::vector<ColorBox> FindColorBoxes(IDirect3DDevice9* device, uint32_t rgb, int tolerance) {
    std::vector<ColorBox> boxes;
    std::vector<uint8_t> pixels;
    UINT width = 0, height = 0;
    if (!device || !ReadBackBuffer(device, pixels, width, height)) return boxes;
    auto matches = [&](size_t index) {
        const uint8_t* p = &pixels[index * 4];
        int want[3] = {static_cast<int>(rgb >> 16) & 0xFF, static_cast<int>(rgb >> 8) & 0xFF, static_cast<int>(rgb) & 0xFF};
        // p[2] is red and p[0] is blue. With rgb 0x3366CC and tolerance 3, a pixel of R 0x35, G
        // 0x64, B 0xCC matches (differences 2, 2, 0).
        return abs(p[2] - want[0]) <= tolerance && abs(p[1] - want[1]) <= tolerance && abs(p[0] - want[2]) <= tolerance;
    };
    // Each pixel is marked once, so it belongs to at most one box.
    std::vector<uint8_t> seen(static_cast<size_t>(width) * height, 0);
    std::vector<size_t> stack;
    for (size_t start = 0; start < seen.size(); ++start) {
        if (seen[start] || !matches(start)) continue;
        int left = static_cast<int>(start % width), right = left, top = static_cast<int>(start / width), bottom = top;
        // Pixels are marked when pushed, not when popped, so none goes on the stack twice.
        seen[start] = 1;
        stack.push_back(start);
        while (!stack.empty()) {
            size_t at = stack.back();
            stack.pop_back();
            int x = static_cast<int>(at % width), y = static_cast<int>(at / width);
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
            const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
            for (int k = 0; k < 4; ++k) {
                int nx = x + dx[k], ny = y + dy[k];
                if (nx < 0 || ny < 0 || nx >= static_cast<int>(width) || ny >= static_cast<int>(height)) continue;
                size_t next = static_cast<size_t>(ny) * width + nx;
                if (seen[next] || !matches(next)) continue;
                seen[next] = 1;
                stack.push_back(next);
            }
        }
        // The box encloses the whole area, so an L-shaped area gives a rectangle that also covers
        // non-matching pixels. A single pixel gives a 1x1 box.
        boxes.push_back({left, top, right - left + 1, bottom - top + 1});
    }
    return boxes;
}

long long ReadBackBufferPixel(IDirect3DDevice9* device, int x, int y) {
    std::vector<uint8_t> pixels;
    UINT width = 0, height = 0;
    if (!device || !ReadBackBuffer(device, pixels, width, height)) return -1;
    // Coordinates outside the buffer return -1, the same value as a failed read.
    if (x < 0 || y < 0 || static_cast<UINT>(x) >= width || static_cast<UINT>(y) >= height) return -1;
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
    // Packs the channels as 0xRRGGBB.
    return (static_cast<long long>(p[2]) << 16) | (p[1] << 8) | p[0];
}

}  // namespace standin
