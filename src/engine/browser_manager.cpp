#include "engine/browser_manager.h"

#include <algorithm>

#include "engine/web_view.h"

CBrowserManager::CBrowserManager(const uint32_t* screenSize)
    : screenSize(screenSize), link(std::make_shared<ManagerLink>(this)) {
    InitializeCriticalSection(&lock);
}

CBrowserManager::~CBrowserManager() { DeleteCriticalSection(&lock); }

void CBrowserManager::OpenTab(const CefString& url) {
    auto tab = new BrowserTab{this, nullptr, Url};
    tab->view = new CWebView(tab, contentWidth, contentHeight, url);
    TabListLock hold(this);
    tabs.push_back(tab);
    if (BrowserTab* active = ActiveTab()) active->view->SetActive(false);
    activeTab.store(tab, std::memory_order_release);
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
