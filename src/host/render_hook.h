#pragma once
// Everything the overlay shows is drawn inside the game's Present; this file owns the ImGui
// context's life, the per-frame dispatch by the overlay's state, and the device reset.
#include <windows.h>
#include <d3d9.h>
#include <atomic>
#include <cstdint>

using PresentType = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice9*, const RECT*, const RECT*, HWND, const RGNDATA*);
using ResetType = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice9*, D3DPRESENT_PARAMETERS*);

extern PresentType PresentTrampoline;
extern ResetType ResetTrampoline;

HRESULT STDMETHODCALLTYPE PresentHook(IDirect3DDevice9* device, const RECT* source, const RECT* dest,
                                      HWND overrideWindow, const RGNDATA* dirty);
HRESULT STDMETHODCALLTYPE ResetHook(IDirect3DDevice9* device, D3DPRESENT_PARAMETERS* parameters);

// Detach: take the two device hooks out, then shut ImGui down.
void RemoveDeviceHooks();
void ShutdownOverlay();
