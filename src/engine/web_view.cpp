#include "engine/web_view.h"

#include <cmath>
#include <cstring>
#include <new>

#include "config/config.h"
#include "engine/address_text.h"
#include "engine/browser_manager.h"
#include "engine/critical_section_hold.h"
#include "engine/page_text.h"
#include "engine/page_zoom.h"
#include "engine/version_check.h"

namespace {

enum PageChange : uint32_t {
    TitleChanged = 1,
    AddressChanged = 2,
    TooltipChanged = 4,
    StatusChanged = 8,
    ProgressChanged = 16,
    LoadingChanged = 32,
    DialogChanged = 64,
    GoneChanged = 128,
    FindChanged = 256,
    FullscreenChanged = 512,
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

// A page's dialog text as the overlay shows it: at most MaxDialogTextBytes and MaxDialogLines,
// cut on a whole character and marked by an ellipsis; no NUL, which would end it early.
std::string DialogText(const CefString& text) {
    std::string shown = BoundedUtf8(text, MaxDialogTextBytes + 1);
    bool cut = shown.size() > MaxDialogTextBytes;
    CutUtf8(shown, MaxDialogTextBytes);
    size_t lines = 0;
    for (size_t at = 0; at < shown.size(); ++at) {
        if (shown[at] == '\0') shown[at] = ' ';
        if (shown[at] == '\n' && ++lines == MaxDialogLines) {
            shown.resize(at);
            cut = true;
            break;
        }
    }
    if (cut) shown += "\xE2\x80\xA6";
    return shown;
}

PageDialog::Kind DialogKind(cef_jsdialog_type_t type) {
    switch (type) {
        case JSDIALOGTYPE_CONFIRM: return PageDialog::Confirm;
        case JSDIALOGTYPE_PROMPT: return PageDialog::Prompt;
        default: return PageDialog::Alert;
    }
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

bool Contains(const CefRect& r, int px, int py) {
    return r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height;
}

// Intersection of a rectangle with [0, width) x [0, height); empty when nothing is left.
CefRect ClipTo(CefRect r, int width, int height) {
    int left = r.x < 0 ? 0 : r.x, top = r.y < 0 ? 0 : r.y;
    int right = r.x + r.width > width ? width : r.x + r.width;
    int bottom = r.y + r.height > height ? height : r.y + r.height;
    if (right <= left || bottom <= top) return CefRect();
    return CefRect(left, top, right - left, bottom - top);
}

// Copies `rows` rows of `width` pixels between two BGRA surfaces with their own strides.
void CopyRows(uint8_t* target, size_t targetStride, const uint8_t* source, size_t sourceStride, int width, int rows) {
    for (int row = 0; row < rows; ++row)
        std::memcpy(target + row * targetStride, source + row * sourceStride, static_cast<size_t>(width) * 4);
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
    lastUrl = BoundedUtf8(url, MaxAddressBytes);
    page.url = incoming.url = lastUrl;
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
    std::string site;
    bool addressChanged = false;
    {
        CriticalSectionHold hold(&incomingLock);
        addressChanged = (incomingChanges & AddressChanged) != 0;
        if (addressChanged) site = SiteOf(lastUrl);
        TakeIncoming();
    }
    if (addressChanged) ApplySiteZoom(site);
}

void CWebView::TakeIncoming() {
    if (incomingChanges & TitleChanged) page.title = incoming.title;
    if (incomingChanges & AddressChanged) {
        page.address = incoming.address;
        page.url = incoming.url;
    }
    if (incomingChanges & TooltipChanged) page.tooltip = incoming.tooltip;
    if (incomingChanges & StatusChanged) page.status = incoming.status;
    if (incomingChanges & ProgressChanged) page.progress = incoming.progress;
    if (incomingChanges & LoadingChanged) page.loading = incoming.loading;
    if (incomingChanges & DialogChanged) page.dialog = incoming.dialog;
    if (incomingChanges & GoneChanged) page.gone = incoming.gone;
    if (incomingChanges & FullscreenChanged) page.fullscreen = incoming.fullscreen;
    if (incomingChanges & FindChanged) {
        page.find.count = incoming.find.count;
        page.find.active = incoming.find.active;
    }
    incomingChanges = 0;
}

void CWebView::SetActive(bool active) {
    if (active)
        hidden.store(false, std::memory_order_release);
    else
        ReleasePixels();
    CefRefPtr<CefBrowser> current = Browser();
    if (!current) return;
    Focus(active);
    current->GetHost()->WasHidden(!active);
    if (!active) return;
    current->GetHost()->Invalidate(PET_VIEW);
    if (tab->addressMode == Url || page.address.empty()) {
        CefString url = current->GetMainFrame()->GetURL();
        page.address = ShortAddress(url);
        page.url = BoundedUtf8(url, MaxAddressBytes);
        tab->addressMode = Url;
    }
}

void CWebView::ApplySiteZoom(const std::string& site) {
    zoomSite = site;
    page.zoomPercent = SiteZoomPercent(site);
    CefRefPtr<CefBrowserHost> host = Host();
    double level = ZoomLevelOf(page.zoomPercent);
    // A new browser (a page brought back) starts at 100 % whatever its site.
    if (host && std::fabs(host->GetZoomLevel() - level) > 1e-6) host->SetZoomLevel(level);
}

void CWebView::Zoom(int direction) {
    CefRefPtr<CefBrowserHost> host = Host();
    if (!host) return;
    page.zoomPercent = NextZoomPercent(page.zoomPercent, direction);
    host->SetZoomLevel(ZoomLevelOf(page.zoomPercent));
    RememberSiteZoom(zoomSite, page.zoomPercent);
}

void CWebView::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                                   CefRefPtr<CefMenuModel> model) {
    model->Clear();
}

// The tab shows the main frame's address; a sub-frame's navigation is its own business.
void CWebView::OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const CefString& url) {
    if (frame && !frame->IsMain()) return;
    DropIfOutOfMemory([&] {
        std::string whole = BoundedUtf8(url, MaxAddressBytes);
        std::string address = ShortAddress(url);
        UpdateIncoming([&](PageState& state) {
            lastUrl = whole;
            state.address = address;
            state.url = whole;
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
        if (status.size() > StatusLimit) {
            CutUtf8(status, StatusLimit);  // never half a character before the dots
            status += "...";
        }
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
    pageCursor.store(cursor, std::memory_order_release);
    pendingCursor.store(cursor);
    return true;
}

void CWebView::OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool fullscreen) {
    UpdateIncoming([&](PageState& state) {
        state.fullscreen = fullscreen;
        return FullscreenChanged;
    });
}

bool CWebView::LeaveFullscreen() {
    if (!page.fullscreen) return false;
    page.fullscreen = false;
    {
        CriticalSectionHold hold(&incomingLock);
        incoming.fullscreen = false;
        incomingChanges &= ~static_cast<uint32_t>(FullscreenChanged);
    }
    if (CefRefPtr<CefBrowserHost> host = Host()) host->ExitFullscreen(true);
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
    // Not closed by us: the page crashed or the browser went away, and the tab says so.
    bool byItself = !closing.exchange(true, std::memory_order_acq_rel);
    DropDialog();
    if (byItself) {
        UpdateIncoming([](PageState& state) {
            state.gone = true;
            state.loading = false;
            state.fullscreen = false;
            return GoneChanged | LoadingChanged | FullscreenChanged;
        });
    }
    CriticalSectionHold hold(&browserLock);
    browser = nullptr;
}

void CWebView::Revive() {
    if (!page.gone || HasBrowser()) return;
    std::string url;
    {
        CriticalSectionHold hold(&incomingLock);
        incoming.gone = false;
        url = lastUrl;
    }
    closing.store(false, std::memory_order_release);
    page.gone = !CreateWindowlessBrowser(url.empty() ? CefString("about:blank") : CefString(url), 60, this, 0xFFFFFFFF);
    if (page.gone) closing.store(true, std::memory_order_release);
}

void CWebView::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, cef_transition_type_t) {
    if (!frame->IsMain()) return;
    DropIfOutOfMemory([&] {
        CefString url = frame->GetURL();
        std::string whole = BoundedUtf8(url, MaxAddressBytes);
        std::string site = SiteOf(whole);
        std::string address = ShortAddress(url);
        UpdateIncoming([&](PageState& state) {
            lastUrl = whole;
            // Another site starts afresh: its dialogs are counted anew and shown.
            if (site != dialogSite) {
                dialogSite = site;
                dialogsFromSite = 0;
                dialogsStopped = false;
            }
            state.loading = true;
            state.address = address;
            state.url = whole;
            return LoadingChanged | AddressChanged;
        });
    });
}

void CWebView::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int httpStatusCode) {
    if (!frame->IsMain()) return;
    lastLoadStatus.store(httpStatusCode, std::memory_order_relaxed);
    mainFrameLoads.fetch_add(1, std::memory_order_release);
    UpdateIncoming([&](PageState& state) {
        state.loading = false;
        return LoadingChanged;
    });
}

// Page dialogs: the engine's thread opens them, the render thread answers them.

bool CWebView::OpenDialog(PageDialog dialog, CefRefPtr<CefJSDialogCallback> callback, bool counted) {
    CefRefPtr<CefJSDialogCallback> replaced;
    {
        CriticalSectionHold hold(&incomingLock);
        if (closing.load(std::memory_order_acquire)) return false;
        if (counted) {
            if (dialog.origin != dialogSite) {
                dialogSite = dialog.origin;
                dialogsFromSite = 0;
                dialogsStopped = false;
            }
            if (dialogsStopped) return false;
            dialog.offerBlock = ++dialogsFromSite > DialogsBeforeBlockOffer;
        }
        dialog.serial = ++dialogSerial;
        replaced = dialogCallback;
        dialogCallback = callback;
        incoming.dialog = std::move(dialog);
        incomingChanges |= DialogChanged;
    }
    // A page has one dialog at a time; one still held here is of no use any more.
    if (replaced) replaced->Continue(false, CefString());
    return true;
}

void CWebView::DropDialog() {
    CefRefPtr<CefJSDialogCallback> dropped;
    CriticalSectionHold hold(&incomingLock);
    dropped.swap(dialogCallback);
    if (incoming.dialog.kind == PageDialog::None) return;
    incoming.dialog = PageDialog();
    incomingChanges |= DialogChanged;
}

bool CWebView::OnJSDialog(CefRefPtr<CefBrowser>, const CefString& originUrl, cef_jsdialog_type_t dialogType,
                          const CefString& messageText, const CefString& defaultPromptText,
                          CefRefPtr<CefJSDialogCallback> callback, bool& suppressMessage) {
    bool shown = false;
    DropIfOutOfMemory([&] {
        PageDialog dialog;
        dialog.kind = DialogKind(dialogType);
        dialog.origin = SiteOf(BoundedUtf8(originUrl, MaxAddressBytes));
        dialog.message = DialogText(messageText);
        if (dialog.kind == PageDialog::Prompt) dialog.input = BoundedUtf8(defaultPromptText, MaxPromptBytes);
        shown = OpenDialog(std::move(dialog), callback, true);
    });
    // Not shown: the site's dialogs were stopped (or the tab is closing); the script goes on as
    // if the player had cancelled.
    suppressMessage = !shown;
    return shown;
}

// The page's own text is not shown: browsers ask in their own words, so a page cannot dress
// the question up as something else.
bool CWebView::OnBeforeUnloadDialog(CefRefPtr<CefBrowser>, const CefString&, bool isReload,
                                    CefRefPtr<CefJSDialogCallback> callback) {
    bool shown = false;
    DropIfOutOfMemory([&] {
        PageDialog dialog;
        dialog.kind = isReload ? PageDialog::ReloadPage : PageDialog::LeavePage;
        {
            CriticalSectionHold hold(&incomingLock);
            dialog.origin = dialogSite;
        }
        shown = OpenDialog(std::move(dialog), callback, false);
    });
    return shown;
}

void CWebView::OnResetDialogState(CefRefPtr<CefBrowser>) { DropDialog(); }
void CWebView::OnDialogClosed(CefRefPtr<CefBrowser>) { DropDialog(); }

void CWebView::AnswerDialog(bool accept) {
    CefRefPtr<CefJSDialogCallback> callback;
    {
        CriticalSectionHold hold(&incomingLock);
        // A newer dialog arrived meanwhile: it is shown next frame, and this answer is moot.
        if (incoming.dialog.serial != page.dialog.serial) return;
        callback.swap(dialogCallback);
        if (page.dialog.blockChosen) dialogsStopped = true;
        incoming.dialog = PageDialog();
    }
    std::string input = page.dialog.input;
    page.dialog = PageDialog();
    if (callback) callback->Continue(accept, CefString(input));
}

bool CWebView::CancelDialog() {
    if (page.dialog.kind == PageDialog::None) return false;
    AnswerDialog(false);
    return true;
}

// Find in page: the render thread asks, the engine's thread reports.

void CWebView::OnFindResult(CefRefPtr<CefBrowser>, int, int count, const CefRect&, int activeMatchOrdinal, bool) {
    UpdateIncoming([&](PageState& state) {
        state.find.count = count < 0 ? 0 : count;
        state.find.active = activeMatchOrdinal < 0 ? 0 : activeMatchOrdinal;
        return FindChanged;
    });
}

void CWebView::OpenFind() {
    page.find.open = true;
    page.find.takeFocus = true;
}

void CWebView::FindInPage(bool forward, bool next) {
    page.find.searched = page.find.text;
    if (page.find.text.empty()) page.find.count = page.find.active = 0;
    if (CefRefPtr<CefBrowserHost> host = Host()) host->Find(page.find.text, forward, false, next);
}

bool CWebView::CloseFind() {
    if (!page.find.open) return false;
    page.find.open = false;
    page.find.searched.clear();
    page.find.count = page.find.active = 0;
    if (CefRefPtr<CefBrowserHost> host = Host()) host->StopFinding(true);
    return true;
}

// Input, render thread.

// clickCount 0: a release, which carries the count of the press it ends (so the page sees a
// double click's second release as part of it).
void CWebView::SendMouseClick(cef_mouse_button_type_t button, bool mouseUp, uint32_t modifiers, int clickCount) {
    CefRefPtr<CefBrowserHost> host = Host();
    if (!host) return;
    int& pressCount = pressClickCounts[button];
    if (clickCount > 0) pressCount = clickCount;
    CefMouseEvent event;
    event.x = mousePos.x;
    event.y = mousePos.y;
    event.modifiers = modifiers;
    host->SendMouseClickEvent(event, button, mouseUp, clickCount > 0 ? clickCount : pressCount);
}

void CWebView::Focus(bool focused) {
    CefRefPtr<CefBrowserHost> host = Host();
    if (!host) return;
    host->SetFocus(focused);
    host->SendFocusEvent(focused);
}

// Painting (engine thread) and upload into the page texture (render thread).

void CWebView::InsertDirtyRect(std::vector<CefRect>& list, const CefRect& rect) {
    for (const CefRect& entry : list) {
        bool covered = entry == rect || (Contains(entry, rect.x, rect.y) &&
                                         Contains(entry, rect.x + rect.width, rect.y + rect.height));
        if (!covered) {
            list.push_back(rect);
            return;
        }
    }
    if (list.empty()) list.push_back(rect);
}

void CWebView::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) { rect = CefRect(0, 0, viewRect.width, viewRect.height); }

void CWebView::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
    if (show) return;
    {
        CriticalSectionHold hold(&pixelLock);
        popupRect = CefRect();
    }
    browser->GetHost()->Invalidate(PET_VIEW);
}

void CWebView::OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& rect) {
    if (rect.width <= 0 || rect.height <= 0) return;
    CefRect placed = rect;
    if (placed.x < 0) placed.x = 0;
    if (placed.y < 0) placed.y = 0;
    if (viewRect.width < placed.x + placed.width) placed.x = viewRect.width - placed.width;
    if (viewRect.height < placed.y + placed.height) placed.y = viewRect.height - placed.height;
    if (placed.x < 0) placed.x = 0;
    if (placed.y < 0) placed.y = 0;
    CriticalSectionHold hold(&pixelLock);
    popupRect = placed;
}

CefRect CWebView::PopupRect() const {
    CriticalSectionHold hold(&pixelLock);
    return popupRect;
}

std::vector<CefRect> CWebView::DirtyRects() const {
    CriticalSectionHold hold(&rectLock);
    return dirtyRects;
}

void CWebView::OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type, const RectList& rects,
                       const void* buffer, int width, int height) {
    CriticalSectionHold hold(&pixelLock);
    if (closing.load(std::memory_order_acquire)) return;
    // A hidden view keeps no pixels: showing it asks for a whole new frame.
    if (hidden.load(std::memory_order_acquire)) return;
    // Only the render thread changes the size, and only under pixelLock.
    const uint32_t pixelWidth = this->pixelWidth.load(std::memory_order_relaxed);
    const uint32_t pixelHeight = this->pixelHeight.load(std::memory_order_relaxed);
    if (!pixels) {
        uint64_t bytes = static_cast<uint64_t>(pixelWidth) * pixelHeight * 4;
        if (bytes > UINT32_MAX) return;
        pixels = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<size_t>(bytes)));
        if (!pixels) return;
        hasPixels.store(true, std::memory_order_release);
    }
    const auto* source = static_cast<const uint8_t*>(buffer);
    int bufferWidth = static_cast<int>(pixelWidth), bufferHeight = static_cast<int>(pixelHeight);
    if (type == PET_VIEW) {
        for (const CefRect& dirty : rects) {
            // Clipped to the engine's image and to our buffer, on every side.
            CefRect r = ClipTo(ClipTo(dirty, width, height), bufferWidth, bufferHeight);
            if (r.width == 0) continue;
            CopyRows(pixels + (static_cast<size_t>(r.y) * pixelWidth + r.x) * 4, pixelWidth * 4,
                     source + (static_cast<size_t>(r.y) * width + r.x) * 4, static_cast<size_t>(width) * 4, r.width, r.height);
            CriticalSectionHold rectHold(&rectLock);
            InsertDirtyRect(dirtyRects, r);
        }
    } else if (type == PET_POPUP) {
        int x0 = popupRect.x < 0 ? 0 : popupRect.x, y0 = popupRect.y < 0 ? 0 : popupRect.y;
        int w = x0 + width > viewRect.width ? viewRect.width - x0 : width;
        int h = y0 + height > viewRect.height ? viewRect.height - y0 : height;
        CefRect r = ClipTo(CefRect(x0, y0, w, h), bufferWidth, bufferHeight);
        if (r.width > 0)
            CopyRows(pixels + (static_cast<size_t>(r.y) * pixelWidth + r.x) * 4, pixelWidth * 4,
                     source + (static_cast<size_t>(r.y - y0) * width + (r.x - x0)) * 4, static_cast<size_t>(width) * 4,
                     r.width, r.height);
        CriticalSectionHold rectHold(&rectLock);
        InsertDirtyRect(dirtyRects, popupRect);
    }
    paintPending.store(true, std::memory_order_release);
}

// Render thread. Tries the lock only: a paint holding it is copying the page, and the resize
// waits for the next frame rather than the frame for the copy.
bool CWebView::FitPixelsTo(uint32_t width, uint32_t height) {
    if (PixelWidth() == width && PixelHeight() == height) return false;
    if (!TryEnterCriticalSection(&pixelLock)) return true;
    HeapFree(GetProcessHeap(), 0, pixels);
    pixels = nullptr;
    hasPixels.store(false, std::memory_order_release);
    pixelWidth.store(width, std::memory_order_release);
    pixelHeight.store(height, std::memory_order_release);
    {
        // Rectangles queued for the freed buffer would upload the new one's unpainted memory
        // (and hide the new paints that they contain); the full repaint below marks it anew.
        CriticalSectionHold rectHold(&rectLock);
        dirtyRects.clear();
        paintPending.store(false, std::memory_order_release);
    }
    LeaveCriticalSection(&pixelLock);
    SetActive(true);
    return true;
}

void CWebView::ReleasePixels() {
    hidden.store(true, std::memory_order_release);
    ReleasePixelsIfHidden();
}

// Under the manager's lock, which the render thread holds while it reads the buffer. Only tries
// pixelLock: when a paint holds it, the next frame step tries again.
void CWebView::ReleasePixelsIfHidden() {
    if (!hidden.load(std::memory_order_acquire) || !HasPainted()) return;
    if (!TryEnterCriticalSection(&pixelLock)) return;
    hasPixels.store(false, std::memory_order_release);
    HeapFree(GetProcessHeap(), 0, pixels);
    pixels = nullptr;
    {
        CriticalSectionHold rectHold(&rectLock);
        dirtyRects.clear();
        paintPending.store(false, std::memory_order_release);
    }
    LeaveCriticalSection(&pixelLock);
}

// A list that outgrows this while uploads fail becomes the one rectangle around it.
constexpr size_t RequeueLimit = 64;

void CWebView::Requeue(std::vector<CefRect>& rects) {
    CriticalSectionHold hold(&rectLock);
    for (const CefRect& painted : dirtyRects) InsertDirtyRect(rects, painted);
    if (rects.size() > RequeueLimit) {
        int left = rects[0].x, top = rects[0].y, right = left + rects[0].width, bottom = top + rects[0].height;
        for (const CefRect& r : rects) {
            left = r.x < left ? r.x : left;
            top = r.y < top ? r.y : top;
            right = r.x + r.width > right ? r.x + r.width : right;
            bottom = r.y + r.height > bottom ? r.y + r.height : bottom;
        }
        rects.assign(1, CefRect(left, top, right - left, bottom - top));
    }
    rects.swap(dirtyRects);
    // Nothing to keep (a hidden view that gave its pixels up): nothing pending either.
    paintPending.store(!dirtyRects.empty(), std::memory_order_release);
}

void CWebView::UploadPagePixels(IDirect3DTexture9* texture) {
    // The two lists trade places, each keeping its storage: no allocation per frame.
    std::vector<CefRect>& rects = uploadRects;
    rects.clear();
    {
        // The flag is cleared with the list taken, so no paint's rectangles wait for a later one.
        CriticalSectionHold hold(&rectLock);
        rects.swap(dirtyRects);
        paintPending.store(false, std::memory_order_release);
    }
    // Read without pixelLock, so the frame never waits for a page copy (nor the copy for the
    // frame): once published, the buffer and its size change only on this thread (FitPixelsTo).
    // A paint running meanwhile may mix old and new pixels here; its rectangles are queued
    // again and uploaded next frame.
    D3DLOCKED_RECT locked;
    if (!HasPainted() ||
        FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_NO_DIRTY_UPDATE | D3DLOCK_NOSYSLOCK))) {
        // Dropped, they would leave stale texels until the page happened to paint there again.
        Requeue(rects);
        return;
    }
    const uint32_t pixelWidth = PixelWidth(), pixelHeight = PixelHeight();
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    int limitWidth = static_cast<int>(desc.Width < pixelWidth ? desc.Width : pixelWidth);
    int limitHeight = static_cast<int>(desc.Height < pixelHeight ? desc.Height : pixelHeight);
    int pitchPixels = locked.Pitch / 4;
    auto* bits = static_cast<uint8_t*>(locked.pBits);
    for (const CefRect& dirty : rects) {
        CefRect r = ClipTo(dirty, limitWidth, limitHeight);
        if (r.width == 0) continue;
        CopyRows(bits + (static_cast<size_t>(r.y) * pitchPixels + r.x) * 4, static_cast<size_t>(pitchPixels) * 4,
                 pixels + (static_cast<size_t>(r.y) * pixelWidth + r.x) * 4, pixelWidth * 4, r.width, r.height);
        RECT area{r.x, r.y, r.x + r.width, r.y + r.height};
        texture->AddDirtyRect(&area);
    }
    texture->UnlockRect(0);
}
