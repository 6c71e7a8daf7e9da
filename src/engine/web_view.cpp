#include "engine/web_view.h"

#include <cstring>
#include <new>

#include "engine/address_text.h"
#include "engine/browser_manager.h"
#include "engine/critical_section_hold.h"
#include "engine/page_text.h"
#include "engine/version_check.h"

namespace {

enum PageChange : uint32_t {
    TitleChanged = 1,
    AddressChanged = 2,
    TooltipChanged = 4,
    StatusChanged = 8,
    ProgressChanged = 16,
    LoadingChanged = 32,
};

constexpr size_t StatusLimit = 70;

std::string ShortAddress(const CefString& url) {
    std::string text = BoundedUtf8(url, MaxAddressBytes);
    NormalizeDisplayUrl(text);
    return text;
}

// What a page may open in a tab of its own: web addresses only (no local files, scripts,
// data or the engine's own pages).
bool IsWebAddress(const std::string& url) {
    return _strnicmp(url.c_str(), "http://", 7) == 0 || _strnicmp(url.c_str(), "https://", 8) == 0;
}

// Handlers run on the engine's thread and return into the engine: a text too large to copy
// is dropped there, never thrown across.
template <typename Work>
void DropIfOutOfMemory(Work work) {
    try {
        work();
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

bool CreateWindowlessBrowser(const CefString& url, int frameRate, CefRefPtr<CefClient> client, uint32_t background) {
    CefWindowInfo windowInfo;
    windowInfo.windowless_rendering_enabled = 1;
    windowInfo.parent_window = nullptr;
    windowInfo.shared_texture_enabled = 0;
    windowInfo.external_begin_frame_enabled = 0;
    CefBrowserSettings settings;
    settings.windowless_frame_rate = frameRate;
    settings.javascript_close_windows = STATE_DISABLED;
    settings.javascript_access_clipboard = STATE_DISABLED;
    settings.background_color = background;
    return CefBrowserHost::CreateBrowser(windowInfo, client, url, settings, nullptr, nullptr);
}

CWebView::CWebView(BrowserTab* tab, int width, int height, const CefString& url)
    : tab(tab), managerLink(tab && tab->owner ? tab->owner->Link() : nullptr) {
    viewRect = CefRect(0, 0, width, height);
    InitializeCriticalSection(&browserLock);
    InitializeCriticalSection(&pixelLock);
    InitializeCriticalSection(&rectLock);
    InitializeCriticalSection(&incomingLock);
    // The tab record's reference, taken first: a creation the engine refuses must not free
    // the view the record points at.
    AddRef();
    CreateWindowlessBrowser(url, 60, this, 0xFFFFFFFF);
}

CWebView::~CWebView() {
    DeleteCriticalSection(&browserLock);
    DeleteCriticalSection(&pixelLock);
    DeleteCriticalSection(&rectLock);
    DeleteCriticalSection(&incomingLock);
    browser = nullptr;
    HeapFree(GetProcessHeap(), 0, pixels);
}

CefRefPtr<CefBrowser> CWebView::Browser() const {
    CriticalSectionHold hold(&browserLock);
    return browser;
}

CefRefPtr<CefBrowserHost> CWebView::Host() const {
    CefRefPtr<CefBrowser> current = Browser();
    return current ? current->GetHost() : nullptr;
}

void CWebView::Close() {
    closing.store(true, std::memory_order_release);
    CefRefPtr<CefBrowserHost> host = Host();
    if (!host) return;
    // Hidden at once: the engine closes it later, and until then it would still count as shown.
    host->WasHidden(true);
    host->CloseBrowser(false);
}

template <typename Apply>
void CWebView::UpdateIncoming(Apply apply) {
    CriticalSectionHold hold(&incomingLock);
    incomingChanges |= apply(incoming);
}

void CWebView::SyncPageState() {
    CriticalSectionHold hold(&incomingLock);
    if (incomingChanges & TitleChanged) page.title = incoming.title;
    if (incomingChanges & AddressChanged) page.address = incoming.address;
    if (incomingChanges & TooltipChanged) page.tooltip = incoming.tooltip;
    if (incomingChanges & StatusChanged) page.status = incoming.status;
    if (incomingChanges & ProgressChanged) page.progress = incoming.progress;
    if (incomingChanges & LoadingChanged) page.loading = incoming.loading;
    incomingChanges = 0;
}

void CWebView::SetActive(bool active) {
    CefRefPtr<CefBrowser> current = Browser();
    if (!current) return;
    Focus(active);
    current->GetHost()->WasHidden(!active);
    if (!active) return;
    current->GetHost()->Invalidate(PET_VIEW);
    if (tab->addressMode == Url || page.address.empty()) {
        page.address = ShortAddress(current->GetMainFrame()->GetURL());
        tab->addressMode = Url;
    }
}

void CWebView::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                                   CefRefPtr<CefMenuModel> model) {
    model->Clear();
}

// The tab shows the main frame's address; a sub-frame's navigation is its own business.
void CWebView::OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const CefString& url) {
    if (frame && !frame->IsMain()) return;
    DropIfOutOfMemory([&] {
        std::string address = ShortAddress(url);
        UpdateIncoming([&](PageState& state) {
            state.address = address;
            return AddressChanged;
        });
    });
}

void CWebView::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) {
    DropIfOutOfMemory([&] {
        std::string text = BoundedUtf8(title, MaxTitleBytes);
        UpdateIncoming([&](PageState& state) {
            state.title = text;
            return TitleChanged;
        });
    });
}

bool CWebView::OnTooltip(CefRefPtr<CefBrowser>, CefString& text) {
    DropIfOutOfMemory([&] {
        std::string tooltip = BoundedUtf8(text, MaxTooltipBytes);
        UpdateIncoming([&](PageState& state) {
            state.tooltip = tooltip;
            return TooltipChanged;
        });
    });
    return true;
}

void CWebView::OnStatusMessage(CefRefPtr<CefBrowser>, const CefString& value) {
    DropIfOutOfMemory([&] {
        // Enough of the text to tell whether it is longer than the limit.
        std::string status = BoundedUtf8(value, StatusLimit + 4);
        if (status.size() > StatusLimit) status = status.substr(0, StatusLimit) + "...";
        UpdateIncoming([&](PageState& state) {
            state.status = status;
            return StatusChanged;
        });
    });
}

void CWebView::OnLoadingProgressChange(CefRefPtr<CefBrowser>, double progress) {
    UpdateIncoming([&](PageState& state) {
        state.progress = static_cast<float>(progress);
        return ProgressChanged;
    });
}

bool CWebView::OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle cursor, cef_cursor_type_t,
                              const CefCursorInfo&) {
    pendingCursor.store(cursor);
    return true;
}

// A page opens a tab of its own only in answer to the player's input, only for a web address,
// and never beyond the tab bar's limit; anything else is refused without a word.
bool CWebView::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, const CefString& targetUrl,
                             const CefString&, cef_window_open_disposition_t targetDisposition, bool userGesture,
                             const CefPopupFeatures&, CefWindowInfo&, CefRefPtr<CefClient>&, CefBrowserSettings&,
                             CefRefPtr<CefDictionaryValue>&, bool*) {
    switch (targetDisposition) {
    case WOD_UNKNOWN:
    case WOD_CURRENT_TAB:
        browser->GetMainFrame()->LoadURL(targetUrl);
        return true;
    case WOD_SINGLETON_TAB:
    case WOD_NEW_FOREGROUND_TAB:
    case WOD_NEW_BACKGROUND_TAB:
    case WOD_NEW_POPUP:
    case WOD_NEW_WINDOW:
        if (!userGesture || !managerLink) return true;
        DropIfOutOfMemory([&] {
            if (!IsWebAddress(BoundedUtf8(targetUrl, MaxAddressBytes))) return;
            // Through the link, never the tab record: the tab may be closed and the manager
            // destroyed on other threads meanwhile. Closing is set under the manager's lock, so
            // checked under it a closed tab opens nothing.
            managerLink->With([&](CBrowserManager* manager) {
                TabListLock hold(manager);
                if (!closing.load(std::memory_order_acquire)) manager->OpenPageTab(targetUrl);
            });
        });
        return true;
    case WOD_SAVE_TO_DISK:
        return false;
    default:
        return true;
    }
}

void CWebView::OnAfterCreated(CefRefPtr<CefBrowser> created) {
    // Hidden before the render thread can find it: only the frame shows the active browser.
    created->GetHost()->WasHidden(true);
    {
        CriticalSectionHold hold(&browserLock);
        browser = created;
    }
    // A browser that arrives for a tab closed meanwhile is closed at once.
    if (closing.load(std::memory_order_acquire)) {
        created->GetHost()->CloseBrowser(false);
        return;
    }
    SendVersionCheckOnce(created);
}

void CWebView::OnBeforeClose(CefRefPtr<CefBrowser>) {
    closing.store(true, std::memory_order_release);
    CriticalSectionHold hold(&browserLock);
    browser = nullptr;
}

void CWebView::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, cef_transition_type_t) {
    if (!frame->IsMain()) return;
    DropIfOutOfMemory([&] {
        std::string address = ShortAddress(frame->GetURL());
        UpdateIncoming([&](PageState& state) {
            state.loading = true;
            state.address = address;
            return LoadingChanged | AddressChanged;
        });
    });
}

void CWebView::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int) {
    if (!frame->IsMain()) return;
    UpdateIncoming([&](PageState& state) {
        state.loading = false;
        return LoadingChanged;
    });
}
