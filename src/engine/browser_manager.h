#pragma once
// The owner of all tabs: their order, the active and previous tab, and the one texture the
// active page is drawn through.
#include <windows.h>
#include <d3d9.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cef/cef.h"
#include "engine/address_text.h"

class CBrowserManager;

// The most tabs the tab bar offers a new one beside, and the most a page can open.
constexpr size_t MaxTabs = 20;
class CWebView;

struct BrowserTab {
    CBrowserManager* owner;
    CWebView* view;  // plain pointer; the view is counted by the engine
    AddressMode addressMode;
    uint32_t id = 0;  // unique within the run, never 0: how other plug-ins name the tab

    // Turns one window message into an engine input event for the page (input_translation.cpp).
    // `window` is the window the message came to: a wheel message carries screen coordinates.
    void HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, HWND window = nullptr);
    // A character already read as UTF-16 (AnsiCharacterReader), for WM_CHAR or WM_SYSCHAR.
    void SendCharacter(UINT message, wchar_t unit, LPARAM lParam);
};

// What a view keeps of its manager. The engine's thread reaches the manager through it (a page
// asking for a tab) while the manager may be going: Destroy cuts the link first, which waits for
// any such call in progress, so no call starts on a freed manager.
class ManagerLink {
public:
    explicit ManagerLink(CBrowserManager* manager) : manager_(manager) {}
    ManagerLink(const ManagerLink&) = delete;
    ManagerLink& operator=(const ManagerLink&) = delete;

    // Runs work(manager) while the manager exists; false once the link is cut.
    template <typename Work>
    bool With(Work work) {
        AcquireSRWLockShared(&lock_);
        CBrowserManager* manager = manager_;
        if (manager) work(manager);
        ReleaseSRWLockShared(&lock_);
        return manager != nullptr;
    }
    void Cut() {
        AcquireSRWLockExclusive(&lock_);
        manager_ = nullptr;
        ReleaseSRWLockExclusive(&lock_);
    }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    CBrowserManager* manager_;
};

// Ownership and threads: the manager owns the tab records and frees them only under `lock`;
// every operation that changes the list, the active tab or which browser is shown runs under
// it, so exactly one browser (the active one) is shown. The manager itself is freed only by
// Destroy, on unload, after its link is cut and while no other thread holds it (the published
// pointer, engine_bootstrap.h). Views outlive both: the engine frees them.
class CBrowserManager {
public:
    explicit CBrowserManager(const uint32_t* screenSize);

    // Appends a tab for the URL and makes it active; returns the tab's id. Any thread.
    uint32_t OpenTab(const CefString& url);
    // A tab a page asked for: opened like OpenTab only while fewer than MaxTabs are open.
    // False when refused. Any thread.
    bool OpenPageTab(const CefString& url);
    // Render thread (safe on any thread: each takes the lock).
    void SelectTab(size_t index);
    void CloseTab(size_t index);
    void HideAllTabs();
    void SetContentArea(float x, float y, float width, float height);
    // Per-frame step, under the lock: shows the active page and uploads its new pixels.
    // Never waits for a page copy on the engine's thread.
    void UpdateFrame();
    bool CreatePageTexture();
    void ReleasePageTexture();
    // Module unload: cuts the link, closes every browser and frees the manager. The caller
    // makes sure no other thread holds or is about to use the manager.
    void Destroy();
    const std::shared_ptr<ManagerLink>& Link() const { return link; }

    // The tab list may grow on other threads (pop-ups, other plug-ins): the render thread
    // holds this lock while it walks the list. Re-entrant.
    void Lock() { EnterCriticalSection(&lock); }
    void Unlock() { LeaveCriticalSection(&lock); }
    const std::vector<BrowserTab*>& Tabs() const { return tabs; }  // under Lock()
    BrowserTab* ActiveTab() const { return activeTab.load(std::memory_order_acquire); }
    BrowserTab* PreviousTab() const { return previousTab; }
    // Brings every tab's page state up to date (render thread, once per frame).
    void SyncPageStates();

    const uint32_t* screenSize;
    IDirect3DTexture9* pageTexture = nullptr;
    uint32_t textureWidth = 0, textureHeight = 0;
    float uvMax[2] = {0.0f, 0.0f};
    int contentWidth = 1280, contentHeight = 720;

private:
    ~CBrowserManager();

    std::shared_ptr<ManagerLink> link;
    std::vector<BrowserTab*> tabs;
    BrowserTab* previousTab = nullptr;
    std::atomic<BrowserTab*> activeTab{nullptr};
    CRITICAL_SECTION lock;
};

// The device the page texture is created on: the game's. Tests without the host's memory point
// it at a device of their own.
extern IDirect3DDevice9* (*PageTextureDevice)();

// Scoped hold of the manager's tab-list lock.
class TabListLock {
public:
    explicit TabListLock(CBrowserManager* manager) : manager_(manager) { manager_->Lock(); }
    ~TabListLock() { manager_->Unlock(); }
    TabListLock(const TabListLock&) = delete;
    TabListLock& operator=(const TabListLock&) = delete;

private:
    CBrowserManager* manager_;
};
