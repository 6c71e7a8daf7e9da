#include "engine/browser_manager.h"

#include <algorithm>

#include "core/host_calls.h"
#include "core/host_interface.h"
#include "engine/web_view.h"

CBrowserManager::CBrowserManager(const uint32_t* screenSize)
    : screenSize(screenSize), link(std::make_shared<ManagerLink>(this)) {
    InitializeCriticalSection(&lock);
}

CBrowserManager::~CBrowserManager() { DeleteCriticalSection(&lock); }

uint32_t CBrowserManager::OpenTab(const CefString& url) {
    static std::atomic<uint32_t> lastTabId{0};
    auto tab = new BrowserTab{this, nullptr, Url};
    tab->id = ++lastTabId;
    tab->view = new CWebView(tab, contentWidth, contentHeight, url);
    TabListLock hold(this);
    tabs.push_back(tab);
    if (BrowserTab* active = ActiveTab()) active->view->SetActive(false);
    activeTab.store(tab, std::memory_order_release);
    return tab->id;
}

bool CBrowserManager::OpenPageTab(const CefString& url) {
    // Counted and appended under one hold of the lock, so two pages cannot both take the last place.
    TabListLock hold(this);
    if (tabs.size() >= MaxTabs) return false;
    OpenTab(url);
    return true;
}

void CBrowserManager::SelectTab(size_t index) {
    TabListLock hold(this);
    if (index >= tabs.size()) return;
    HideAllTabs();
    previousTab = ActiveTab();
    BrowserTab* tab = tabs[index];
    // The tab left behind also gives up its pixels; showing it again repaints it whole.
    if (previousTab && previousTab != tab) previousTab->view->ReleasePixels();
    activeTab.store(tab, std::memory_order_release);
    tab->view->SetActive(true);
}

void CBrowserManager::CloseTab(size_t index) {
    TabListLock hold(this);
    if (index >= tabs.size()) return;
    BrowserTab* closed = tabs[index];
    if (previousTab == closed) previousTab = nullptr;
    bool wasActive = ActiveTab() == closed;
    if (wasActive) {
        BrowserTab* next = previousTab;
        if (!next && tabs.size() > 1) next = *std::find_if(tabs.begin(), tabs.end(), [closed](BrowserTab* t) { return t != closed; });
        activeTab.store(next, std::memory_order_release);
    }
    closed->view->Close();
    closed->view->Release();
    delete closed;
    if (wasActive && ActiveTab()) ActiveTab()->view->SetActive(true);
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
}

void CBrowserManager::HideAllTabs() {
    TabListLock hold(this);
    for (BrowserTab* tab : tabs) {
        CefRefPtr<CefBrowserHost> host = tab->view->Host();
        if (!host) continue;
        tab->view->Focus(false);
        host->WasHidden(true);
    }
}

void CBrowserManager::SetContentArea(float x, float y, float width, float height) {
    TabListLock hold(this);
    contentWidth = static_cast<int>(width);
    contentHeight = static_cast<int>(height);
    BrowserTab* tab = ActiveTab();
    if (!tab) return;
    CWebView* view = tab->view;
    view->viewRect.x = static_cast<int>(x);
    view->viewRect.y = static_cast<int>(y);
    if (view->viewRect.width == contentWidth && view->viewRect.height == contentHeight) return;
    view->viewRect.width = contentWidth;
    view->viewRect.height = contentHeight;
    if (CefRefPtr<CefBrowserHost> host = view->Host()) host->WasResized();
}

void CBrowserManager::SyncPageStates() {
    TabListLock hold(this);
    for (BrowserTab* tab : tabs) tab->view->SyncPageState();
}

void CBrowserManager::Destroy() {
    // First, so that a page's tab request in progress on the engine's thread ends before the
    // records go, and none starts after.
    link->Cut();
    {
        TabListLock hold(this);
        for (BrowserTab* tab : tabs) {
            if (!tab) continue;
            tab->view->Close();
            tab->view->Release();
            delete tab;
        }
        tabs.clear();
        activeTab.store(nullptr, std::memory_order_release);
        previousTab = nullptr;
    }
    ReleasePageTexture();
    delete this;
}

// The page texture: made at the screen's size on the game's device, and updated once a frame
// from the active view's dirty rectangles. Render thread only.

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
    // A hidden tab whose release met a paint in progress gives its buffer up now.
    for (BrowserTab* other : tabs)
        if (other != tab) other->view->ReleasePixelsIfHidden();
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
