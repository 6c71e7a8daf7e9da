/*
 * Fills the present parameters for a windowed X8R8G8B8 device, then creates that device on the
 * default adapter and drops the Direct3D object it came from.
 */
#include "windowed_device.h"

namespace testsupport {

D3DPRESENT_PARAMETERS WindowedPresentParameters(HWND window, UINT width, UINT height, UINT presentationInterval) {
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferWidth = width;
    parameters.BackBufferHeight = height;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    // With DISCARD, the back buffer's contents are undefined after each Present, so a caller must
    // redraw every frame.
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = window;
    parameters.Windowed = TRUE;
    parameters.PresentationInterval = presentationInterval;
    return parameters;
}

IDirect3DDevice9* CreateWindowedDevice(HWND window, UINT width, UINT height, UINT presentationInterval) {
    IDirect3D9* direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!direct3d) return nullptr;
    D3DPRESENT_PARAMETERS parameters = WindowedPresentParameters(window, width, height, presentationInterval);
    IDirect3DDevice9* device = nullptr;
    // Resetting on failure means the caller gets either null or a created device, never whatever
    // CreateDevice left behind.
    if (FAILED(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                      &parameters, &device)))
        device = nullptr;
    direct3d->Release();  // the device keeps its own reference
    return device;
}

}  // namespace testsupport
