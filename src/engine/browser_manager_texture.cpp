// The manager's page texture: made at the screen's size on the game's device, and updated once a
// frame from the active view's dirty rectangles. Render thread only.
#include "core/host_calls.h"
#include "core/host_interface.h"
#include "engine/browser_manager.h"
#include "engine/web_view.h"

namespace {

IDirect3DDevice9* GameDevice() { return host::GameDevice(); }

}  // namespace

IDirect3DDevice9* (*PageTextureDevice)() = GameDevice;

bool CBrowserManager::CreatePageTexture() {
    ReleasePageTexture();
    textureWidth = screenSize[0] > 640 ? screenSize[0] : 640;
    textureHeight = screenSize[1] > 480 ? screenSize[1] : 480;
    IDirect3DDevice9* device = PageTextureDevice();
    if (!device) return false;
    HRESULT result = device->CreateTexture(textureWidth, textureHeight, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8,
                                           D3DPOOL_DEFAULT, &pageTexture, nullptr);
    if (SUCCEEDED(result)) return true;
    pageTexture = nullptr;
    if (result == D3DERR_OUTOFVIDEOMEMORY) ReportTextureFailure();
    return false;
}

void CBrowserManager::ReleasePageTexture() {
    if (pageTexture) pageTexture->Release();
    pageTexture = nullptr;
}

void CBrowserManager::UpdateFrame() {
    if (!pageTexture && !CreatePageTexture()) return;
    // Held for the whole step: the tab read here stays the active one (another thread's
    // OpenTab would otherwise hide it and this frame show it again) and its record stays alive.
    // The step never waits for the engine's thread under it (the view only tries pixelLock).
    TabListLock hold(this);
    BrowserTab* tab = ActiveTab();
    if (!tab) return;
    CWebView* view = tab->view;
    CefRefPtr<CefBrowserHost> host = view->Host();
    if (!host) return;
    host->WasHidden(false);
    if (!view->HasPainted()) return;
    if (view->FitPixelsTo(textureWidth, textureHeight)) return;
    if (!view->PaintPending()) return;
    view->UploadPagePixels(pageTexture);
    uvMax[0] = static_cast<float>(view->viewRect.width) / static_cast<float>(textureWidth);
    uvMax[1] = static_cast<float>(view->viewRect.height) / static_cast<float>(textureHeight);
}
