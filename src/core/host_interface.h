#pragma once
// The one supported build of the host game: fixed addresses, code patches, and the
// versions of the multiplayer client "samp.dll". Host addresses are plain integers; the
// host's pointer globals are pointer-sized on every target.
#include <windows.h>
#include <d3d9.h>
#include <cstddef>
#include <cstdint>

namespace host {

constexpr uintptr_t ImageBase = 0x400000;
constexpr DWORD ExecutableSize = 14383616;  // 0xDB7A00

constexpr uintptr_t FrameFunction = 0x53BEE0;    // no arguments, once per frame
constexpr uintptr_t WindowHandle = 0xC97C1C;     // HWND global
constexpr uintptr_t Device = 0xC97C28;           // IDirect3DDevice9* global, null until created
constexpr uintptr_t ScreenSize = 0xC9C040;       // two uint32: width, height
constexpr uintptr_t SuppressFlag = 0xBA67A4;     // byte; non-zero: the overlay draws nothing
constexpr uintptr_t NotifyGetObject = 0x53FB70;  // object* (int)
constexpr uintptr_t NotifyMethod = 0x541A70;     // method on that object (int, int)
constexpr uintptr_t CursorCallFirst = 0x541BD0;  // no arguments
constexpr uintptr_t CursorCallSecond = 0x541DD0; // no arguments
constexpr uintptr_t CursorFields = 0xB73418;     // +0xC and +0x10: 32-bit values
constexpr uintptr_t TextureFailure = 0x53C810;   // (int): out of video memory

// A code site patched while the overlay holds the cursor.
struct CodePatch {
    uintptr_t address;
    uint8_t length;
    uint8_t held[5];
    uint8_t released[5];
};

constexpr CodePatch CursorPatches[] = {
    {0x541DF5, 5, {0x90, 0x90, 0x90, 0x90, 0x90}, {0xE8, 0x46, 0xF3, 0xFE, 0xFF}},
    {0x53F417, 5, {0x90, 0x90, 0x90, 0x90, 0x90}, {0xE8, 0xB4, 0x7A, 0x20, 0x00}},
    {0x53F41F, 4, {0x33, 0xC0, 0x0F, 0x84}, {0x85, 0xC0, 0x0F, 0x8C}},
    {0x6194A0, 1, {0xC3}, {0xE9}},
};

// One known version of "samp.dll": offsets from the module base.
struct ClientVersionRow {
    uint32_t entryPoint;
    uint32_t p1, p2, p3;
    uint32_t registration;
};

// Row 0 never makes a version; rows 1..5 are the known clients.
constexpr ClientVersionRow ClientVersions[] = {
    {0, 0, 0, 0, 0},
    {0x31DF13, 0x21A0E4, 0x21A0E8, 0x21A0B8, 0x65AD0},
    {0x3195DD, 0x21A0EC, 0x21A0F0, 0x21A0C0, 0x65BA0},
    {0xCC4D0, 0x26E8C8, 0x26E8CC, 0x26E898, 0x69000},
    {0xCBCB0, 0x26E9F8, 0x26E9FC, 0x26E9C8, 0x69730},
    {0xCBCD0, 0x26E9F8, 0x26E9FC, 0x26E9C8, 0x69770},
};
constexpr int ClientVersionCount = sizeof(ClientVersions) / sizeof(ClientVersions[0]);

template <typename T>
inline T& At(uintptr_t address) { return *reinterpret_cast<T*>(address); }

inline HWND GameWindow() { return At<HWND>(WindowHandle); }
inline IDirect3DDevice9* GameDevice() { return At<IDirect3DDevice9*>(Device); }
inline uint32_t ScreenWidth() { return At<uint32_t>(ScreenSize); }
inline uint32_t ScreenHeight() { return At<uint32_t>(ScreenSize + 4); }
inline bool Suppressed() { return At<uint8_t>(SuppressFlag) != 0; }

}  // namespace host
