/*
 * Gives plug-ins off-screen browser views, each behind a numeric handle kept in Views from
 * creation until the browser's last callback. PluginCreateView checks the parameters, copies the
 * callback table, registers a CPluginView and then starts a windowless browser. The engine's
 * callbacks arrive on its UI thread and are passed to the plug-in's table until the view is marked
 * closing. The plug-in's calls find the view by handle; calls that need the browser return
 * ORVELANE_ERROR_PENDING until OnAfterCreated has stored it. A close marks the view, the browser
 * closes, and OnBeforeClose delivers onClosed and drops the handle.
 */
#include "host/plugin_views.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cef/cef.h"
#include "engine/engine_bootstrap.h"
#include "engine/web_view.h"

namespace {

// The first version's sizes: a plug-in's structure is at least this long.
constexpr uint32_t ParamsV1Size = offsetof(OrvelaneViewParams, allowedOrigins) + sizeof(const char*);
// Each size runs to the end of the last first-version field: a shorter structure is rejected, and
// a longer one is accepted, with any bytes past this build's own structure ignored.
constexpr uint32_t CallbacksV1Size = offsetof(OrvelaneViewCallbacks, onClosed) + sizeof(void*);

// Both ends are allowed: a side of 1 or ORVELANE_MAX_VIEW_SIDE passes, while 0 and negative sides
// fail.
bool SideInRange(int32_t side) { return side >= 1 && side <= ORVELANE_MAX_VIEW_SIDE; }

// The client of one plug-in view. The engine calls it on its UI thread; the plug-in's calls
// come from any thread and reach the browser under `lock_`.
class CPluginView : public CefClient,
                    public CefDisplayHandler,
                    public CefLifeSpanHandler,
                    public CefLoadHandler,
                    public CefRenderHandler {
public:
    // The callbacks passed in are the copy PluginCreateView pads to this build's full table, so
    // every field can be read; a callback the plug-in did not supply is null.
    CPluginView(OrvelaneView id, const OrvelaneViewCallbacks& callbacks, void* user, int32_t width, int32_t height,
                const std::string& origins)
        : id_(id), callbacks_(callbacks), user_(user), origins_(origins), width_(width), height_(height) {}

    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }

    // This is the allowedOrigins text given at creation, or an empty string when none was given.
    CefString GetPageMessageOrigins() override { return CefString(origins_); }
    void OnPageMessage(CefRefPtr<CefBrowser>, const CefString& name, const CefString& payloadJson) override {
        if (!Delivering(callbacks_.onMessage)) return;
        // The texts are copied so that the pointers handed over stay valid for the whole call; the
        // payload's length excludes the terminator.
        std::string nameText = name.ToString(), payload = payloadJson.ToString();
        callbacks_.onMessage(user_, id_, nameText.c_str(), payload.c_str(), static_cast<uint32_t>(payload.size()));
    }

    void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override {
        if (!Delivering(callbacks_.onTitle)) return;
        // The pointer is to a temporary that lives only until this statement ends, so it is valid
        // only during the callback.
        callbacks_.onTitle(user_, id_, title.ToString().c_str());
    }
    bool OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle cursor, cef_cursor_type_t type,
                        const CefCursorInfo&) override {
        // Returning false when nothing is delivered leaves the cursor change to the engine's own
        // handling.
        if (!Delivering(callbacks_.onCursor)) return false;
        callbacks_.onCursor(user_, id_, type, reinterpret_cast<void*>(cursor));
        return true;
    }

    // A view is the plug-in's page alone: its page opens no tabs or windows.
    bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&, const CefString&,
                       cef_window_open_disposition_t, bool, const CefPopupFeatures&, CefWindowInfo&,
                       CefRefPtr<CefClient>&, CefBrowserSettings&, CefRefPtr<CefDictionaryValue>&, bool*) override {
        // Returning true cancels every popup the page asks for.
        return true;
    }
    // The swap under lock_ settles a race with Navigate: an address stored before it is loaded
    // here, and a later Navigate sees browser_ and loads the address itself.
    void OnAfterCreated(CefRefPtr<CefBrowser> created) override {
        CefRefPtr<CefBrowserHost> host = created->GetHost();
        std::string address;
        {
            std::lock_guard<std::mutex> hold(lock_);
            browser_ = created;
            address.swap(pendingAddress_);
        }
        // Closed or hidden before the browser existed: the browser follows now.
        if (closeRequested_.load()) return host->CloseBrowser(true);
        if (hidden_.load()) host->WasHidden(true);
        if (!address.empty()) created->GetMainFrame()->LoadURL(CefString(address));
    }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override;

    void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, cef_transition_type_t) override {
        // Only the main frame's loads are reported; subframe events are dropped. A started load
        // carries 0 as its detail.
        if (frame->IsMain() && Delivering(callbacks_.onLoad)) callbacks_.onLoad(user_, id_, ORVELANE_LOAD_STARTED, 0);
    }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int httpStatusCode) override {
        if (frame->IsMain() && Delivering(callbacks_.onLoad))
            callbacks_.onLoad(user_, id_, ORVELANE_LOAD_FINISHED, httpStatusCode);
    }
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode, const CefString&,
                     const CefString&) override {
        if (frame->IsMain() && Delivering(callbacks_.onLoad))
            callbacks_.onLoad(user_, id_, ORVELANE_LOAD_FAILED, errorCode);
    }

    // The sides come from the atomics that Resize writes on the plug-in's thread; the engine asks
    // again after WasResized.
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = CefRect(0, 0, width_.load(), height_.load()); }
    void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type, const RectList& dirtyRects, const void* buffer,
                 int width, int height) override {
        // Paints of popup elements are dropped. The pixel buffer is passed through without a copy,
        // and the dirty rectangles are converted into a local array that lasts only for the call.
        if (type != PET_VIEW || !Delivering(callbacks_.onPaint)) return;
        std::vector<OrvelaneRect> dirty;
        dirty.reserve(dirtyRects.size());
        for (const CefRect& rect : dirtyRects) dirty.push_back(OrvelaneRect{rect.x, rect.y, rect.width, rect.height});
        callbacks_.onPaint(user_, id_, buffer, width, height, dirty.data(), static_cast<uint32_t>(dirty.size()));
    }

    // The plug-in's calls, any thread.
    CefRefPtr<CefBrowser> Browser() {
        std::lock_guard<std::mutex> hold(lock_);
        return browser_;
    }
    // Null before OnAfterCreated and after OnBeforeClose, which is how callers tell a pending or
    // ended browser.
    CefRefPtr<CefBrowserHost> Host() {
        CefRefPtr<CefBrowser> browser = Browser();
        return browser ? browser->GetHost() : nullptr;
    }
    void Resize(int32_t width, int32_t height) {
        // The sizes are stored even before a browser exists, so the first GetViewRect already uses
        // them.
        width_ = width;
        height_ = height;
        if (CefRefPtr<CefBrowserHost> host = Host()) host->WasResized();
    }
    void Show(bool visible) {
        // Stored so that OnAfterCreated can hide a browser created after this call.
        hidden_ = !visible;
        if (CefRefPtr<CefBrowserHost> host = Host()) host->WasHidden(!visible);
    }
    void Navigate(const char* address) {
        CefRefPtr<CefBrowser> browser;
        {
            std::lock_guard<std::mutex> hold(lock_);
            browser = browser_;
            if (!browser) pendingAddress_ = address;
        }
        if (browser) browser->GetMainFrame()->LoadURL(CefString(address));
    }
    // From now on only onClosed is delivered. False when the view was closing already.
    bool MarkClosing() { return !closeRequested_.exchange(true); }
    void CloseBrowser() {
        if (CefRefPtr<CefBrowserHost> host = Host()) host->CloseBrowser(true);
    }
    bool CloseRequested() const { return closeRequested_.load(); }

private:
    template <typename Callback>
    bool Delivering(Callback callback) const {
        // Once a close is requested nothing except onClosed reaches the plug-in, because
        // OnBeforeClose calls onClosed without this check.
        return callback && !closeRequested_.load();
    }

    const OrvelaneView id_;
    const OrvelaneViewCallbacks callbacks_;
    void* const user_;
    const std::string origins_;
    // Atomic because Resize writes them on any thread while GetViewRect reads them on the UI
    // thread.
    std::atomic<int32_t> width_, height_;
    std::atomic<bool> hidden_{false};
    std::atomic<bool> closeRequested_{false};
    // Guards browser_ and pendingAddress_ only; the flags are atomics.
    std::mutex lock_;
    CefRefPtr<CefBrowser> browser_;
    std::string pendingAddress_;  // Navigate before the browser existed
    IMPLEMENT_REFCOUNTING(CPluginView);
};

// Every view from CreateView to its browser's last callback, by handle. Never destroyed: a view
// the engine never closed must not be released into an engine already unloaded.
std::mutex ViewsLock;
std::map<OrvelaneView, CefRefPtr<CPluginView>>& Views = *new std::map<OrvelaneView, CefRefPtr<CPluginView>>;
// Ids start at 1, and no id is ever reused, not even one whose creation failed, so a stale handle
// finds no entry.
OrvelaneView LastViewId = 0;

// browser_ is cleared first so that Host returns null from now on. Setting closeRequested_ also
// covers a browser that closed without PluginCloseView.
void CPluginView::OnBeforeClose(CefRefPtr<CefBrowser>) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        browser_ = nullptr;
    }
    closeRequested_ = true;
    if (callbacks_.onClosed) callbacks_.onClosed(user_, id_);
    // Last, so that the view counts against the cap until the plug-in has heard it is gone.
    CefRefPtr<CPluginView> self(this);
    std::lock_guard<std::mutex> hold(ViewsLock);
    Views.erase(id_);
}

// A view the plug-in may still use: issued and not closed.
CefRefPtr<CPluginView> FindView(OrvelaneView id) {
    std::lock_guard<std::mutex> hold(ViewsLock);
    auto found = Views.find(id);
    if (found == Views.end() || found->second->CloseRequested()) return nullptr;
    return found->second;
}

// Runs work(host) for a view whose browser exists.
template <typename Work>
OrvelaneResult WithHost(OrvelaneView id, Work work) {
    CefRefPtr<CPluginView> view = FindView(id);
    if (!view) return ORVELANE_ERROR_NO_SUCH_HANDLE;
    CefRefPtr<CefBrowserHost> host = view->Host();
    if (!host) return ORVELANE_ERROR_PENDING;
    work(host);
    return ORVELANE_OK;
}

CefMouseEvent MouseEvent(int32_t x, int32_t y, uint32_t modifiers) {
    CefMouseEvent event;
    event.x = x;
    event.y = y;
    event.modifiers = modifiers;
    return event;
}

// The address checks CreateView and Navigate share.
OrvelaneResult CheckAddress(const char* address) {
    // A null address is an argument error and a longer one is TOO_LONG; the length itself is not
    // used.
    size_t length;
    if (!address) return ORVELANE_ERROR_ARGUMENT;
    return PluginTextLength(address, ORVELANE_MAX_ADDRESS_BYTES, &length) ? ORVELANE_OK : ORVELANE_ERROR_TOO_LONG;
}

OrvelaneResult CheckViewParams(const OrvelaneViewParams* params, const OrvelaneViewCallbacks* callbacks) {
    // The size fields are checked first so that no later field is read beyond what the plug-in
    // provided.
    if (!params || !callbacks || params->size < ParamsV1Size || callbacks->size < CallbacksV1Size)
        return ORVELANE_ERROR_ARGUMENT;
    if (!SideInRange(params->width) || !SideInRange(params->height) || params->frameRate < 1 ||
        params->frameRate > ORVELANE_MAX_FRAME_RATE)
        return ORVELANE_ERROR_ARGUMENT;
    if (OrvelaneResult address = CheckAddress(params->address)) return address;
    size_t length;
    if (params->allowedOrigins && !PluginTextLength(params->allowedOrigins, ORVELANE_MAX_ORIGINS_BYTES, &length))
        return ORVELANE_ERROR_TOO_LONG;
    return ORVELANE_OK;
}

}  // namespace

// Reads at most maxBytes + 1 bytes. With maxBytes 4, "abcd" gives 4 and true, while "abcde" stops
// at 5 and gives false.
bool PluginTextLength(const char* text, size_t maxBytes, size_t* length) {
    *length = strnlen(text, maxBytes + 1);
    return *length <= maxBytes;
}

OrvelaneResult ORVELANE_CALL PluginCreateView(const OrvelaneViewParams* params, const OrvelaneViewCallbacks* callbacks,
                                              void* user, OrvelaneView* view) {
    if (!view) return ORVELANE_ERROR_ARGUMENT;
    if (OrvelaneResult checked = CheckViewParams(params, callbacks)) return checked;
    // Held, so that unload cannot shut the engine down under the creation.
    BrowserManagerHold engine;
    if (!engine.Manager()) return ORVELANE_ERROR_NOT_READY;

    OrvelaneViewCallbacks table = {};
    // A shorter table from an older plug-in leaves the later callbacks zeroed, that is null, so
    // Delivering skips them; size is then set to this build's own size.
    std::memcpy(&table, callbacks, std::min<size_t>(callbacks->size, sizeof table));
    table.size = sizeof table;
    CefRefPtr<CPluginView> created;
    OrvelaneView id;
    {
        std::lock_guard<std::mutex> hold(ViewsLock);
        // The cap counts views still closing, because entries leave Views only in OnBeforeClose.
        if (Views.size() >= ORVELANE_MAX_VIEWS) return ORVELANE_ERROR_LIMIT;
        id = ++LastViewId;
        created = new CPluginView(id, table, user, params->width, params->height,
                                  params->allowedOrigins ? params->allowedOrigins : "");
        Views[id] = created;
    }
    // The browser is created outside ViewsLock; the view is registered first so that callbacks
    // during creation find it.
    if (!CreateWindowlessBrowser(CefString(params->address), params->frameRate, created.get(), params->background)) {
        std::lock_guard<std::mutex> hold(ViewsLock);
        Views.erase(id);
        return ORVELANE_ERROR_ENGINE;
    }
    *view = id;
    return ORVELANE_OK;
}

OrvelaneResult ORVELANE_CALL PluginResizeView(OrvelaneView id, int32_t width, int32_t height) {
    CefRefPtr<CPluginView> view = FindView(id);
    if (!view) return ORVELANE_ERROR_NO_SUCH_HANDLE;
    // The handle is checked before the sides, so a bad handle is reported even when the sides are
    // also bad.
    if (!SideInRange(width) || !SideInRange(height)) return ORVELANE_ERROR_ARGUMENT;
    view->Resize(width, height);
    return ORVELANE_OK;
}

OrvelaneResult ORVELANE_CALL PluginShowView(OrvelaneView id, int32_t visible) {
    CefRefPtr<CPluginView> view = FindView(id);
    if (!view) return ORVELANE_ERROR_NO_SUCH_HANDLE;
    // Works before the browser exists, because Show stores the state for OnAfterCreated.
    view->Show(visible != 0);
    return ORVELANE_OK;
}

OrvelaneResult ORVELANE_CALL PluginFocusView(OrvelaneView id, int32_t focused) {
    return WithHost(id, [&](const CefRefPtr<CefBrowserHost>& host) {
        host->SetFocus(focused != 0);
        host->SendFocusEvent(focused != 0);
    });
}

OrvelaneResult ORVELANE_CALL PluginSendMouseMove(OrvelaneView id, int32_t x, int32_t y, uint32_t modifiers,
                                                 int32_t leave) {
    return WithHost(id, [&](const CefRefPtr<CefBrowserHost>& host) {
        host->SendMouseMoveEvent(MouseEvent(x, y, modifiers), leave != 0);
    });
}

OrvelaneResult ORVELANE_CALL PluginSendMouseButton(OrvelaneView id, int32_t x, int32_t y, int32_t button, int32_t up,
                                                   int32_t clickCount, uint32_t modifiers) {
    // The handle is checked before the arguments so that a bad handle wins; WithHost then checks
    // it again and also checks the browser.
    if (!FindView(id)) return ORVELANE_ERROR_NO_SUCH_HANDLE;
    if (button < ORVELANE_BUTTON_LEFT || button > ORVELANE_BUTTON_RIGHT || clickCount < 1 || clickCount > 3)
        return ORVELANE_ERROR_ARGUMENT;
    return WithHost(id, [&](const CefRefPtr<CefBrowserHost>& host) {
        // The button value is passed unchanged as the engine's button type.
        host->SendMouseClickEvent(MouseEvent(x, y, modifiers), static_cast<cef_mouse_button_type_t>(button), up != 0,
                                  clickCount);
    });
}

OrvelaneResult ORVELANE_CALL PluginSendMouseWheel(OrvelaneView id, int32_t x, int32_t y, int32_t deltaX,
                                                  int32_t deltaY, uint32_t modifiers) {
    return WithHost(id, [&](const CefRefPtr<CefBrowserHost>& host) {
        host->SendMouseWheelEvent(MouseEvent(x, y, modifiers), deltaX, deltaY);
    });
}

// Key down and up take a virtual key from 1 to 0xFE. A character takes a Unicode scalar value;
// surrogate code points are rejected.
OrvelaneResult ORVELANE_CALL PluginSendKey(OrvelaneView id, int32_t type, uint32_t key, uint32_t modifiers) {
    if (!FindView(id)) return ORVELANE_ERROR_NO_SUCH_HANDLE;
    CefKeyEvent event;
    event.modifiers = modifiers;
    std::vector<wchar_t> units;  // the UTF-16 units of a character
    if (type == ORVELANE_KEY_DOWN || type == ORVELANE_KEY_UP) {
        if (key == 0 || key > 0xFE) return ORVELANE_ERROR_ARGUMENT;
        event.type = type == ORVELANE_KEY_DOWN ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
        event.windows_key_code = static_cast<int>(key);
    } else if (type == ORVELANE_KEY_CHAR) {
        if (key == 0 || key > 0x10FFFF || (key >= 0xD800 && key <= 0xDFFF)) return ORVELANE_ERROR_ARGUMENT;
        event.type = KEYEVENT_CHAR;
        if (key < 0x10000) {
            units.push_back(static_cast<wchar_t>(key));
        } else {
            // Above U+FFFF the character is split into a surrogate pair. For U+1F600, 0x1F600 -
            // 0x10000 = 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
            units.push_back(static_cast<wchar_t>(0xD800 + ((key - 0x10000) >> 10)));
            units.push_back(static_cast<wchar_t>(0xDC00 + ((key - 0x10000) & 0x3FF)));
        }
    } else {
        return ORVELANE_ERROR_ARGUMENT;
    }
    return WithHost(id, [&](const CefRefPtr<CefBrowserHost>& host) {
        // No units means a key down or up, sent as one event. A character is sent as one event per
        // UTF-16 unit, with the code and both character fields set to that unit.
        if (units.empty()) return host->SendKeyEvent(event);
        for (wchar_t unit : units) {
            event.windows_key_code = unit;
            event.character = event.unmodified_character = unit;
            host->SendKeyEvent(event);
        }
    });
}

OrvelaneResult ORVELANE_CALL PluginRunScript(OrvelaneView id, const char* code) {
    CefRefPtr<CPluginView> view = FindView(id);
    if (!view) return ORVELANE_ERROR_NO_SUCH_HANDLE;
    size_t length;
    if (!code) return ORVELANE_ERROR_ARGUMENT;
    if (!PluginTextLength(code, ORVELANE_MAX_SCRIPT_BYTES, &length)) return ORVELANE_ERROR_TOO_LONG;
    CefRefPtr<CefBrowser> browser = view->Browser();
    if (!browser) return ORVELANE_ERROR_PENDING;
    // Exactly the measured bytes are copied, with an empty script address and a starting line of
    // 1.
    browser->GetMainFrame()->ExecuteJavaScript(CefString(std::string(code, length)), CefString(), 1);
    return ORVELANE_OK;
}

OrvelaneResult ORVELANE_CALL PluginNavigate(OrvelaneView id, const char* address) {
    CefRefPtr<CPluginView> view = FindView(id);
    if (!view) return ORVELANE_ERROR_NO_SUCH_HANDLE;
    if (OrvelaneResult checked = CheckAddress(address)) return checked;
    // Before the browser exists the address is stored and loaded by OnAfterCreated.
    view->Navigate(address);
    return ORVELANE_OK;
}

OrvelaneResult ORVELANE_CALL PluginCloseView(OrvelaneView id) {
    CefRefPtr<CPluginView> view;
    {
        // Found and marked under one hold: of two closes, one wins.
        std::lock_guard<std::mutex> hold(ViewsLock);
        auto found = Views.find(id);
        // After MarkClosing, FindView rejects the handle, so every later call, including a second
        // close, gets NO_SUCH_HANDLE.
        if (found == Views.end() || !found->second->MarkClosing()) return ORVELANE_ERROR_NO_SUCH_HANDLE;
        view = found->second;
    }
    // Before the browser exists there is no host to close; OnAfterCreated then closes the browser
    // when it arrives.
    view->CloseBrowser();
    return ORVELANE_OK;
}
