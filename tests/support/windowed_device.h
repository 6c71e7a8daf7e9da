#pragma once
// A windowed Direct3D 9 device for tests and benchmarks that draw on a real device (Wine's
// d3d9 on the X display), as the game makes its own: an X8R8G8B8 back buffer, discarded at
// every Present, software vertex processing.
#include <windows.h>
#include <d3d9.h>

namespace testsupport {

// The present parameters of such a device of that back-buffer size on the window (also what a
// Reset to that size takes).
D3DPRESENT_PARAMETERS WindowedPresentParameters(HWND window, UINT width, UINT height,
                                                UINT presentationInterval = D3DPRESENT_INTERVAL_DEFAULT);

// Such a device on the window; null when there is none. D3DPRESENT_INTERVAL_IMMEDIATE presents
// at once, without waiting for a refresh.
IDirect3DDevice9* CreateWindowedDevice(HWND window, UINT width, UINT height,
                                       UINT presentationInterval = D3DPRESENT_INTERVAL_DEFAULT);

}  // namespace testsupport
