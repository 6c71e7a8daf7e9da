#pragma once
// Browser, browser host and frame: objects the engine creates and the module calls. Each may be
// called from any thread (the module calls them from the game's render thread); the engine hands
// the work to its own UI thread and returns. Queries (CanGoBack, IsLoading, GetURL, ...) answer
// from the engine's current state.
#include "engine/cef/cef_base.h"
#include "engine/cef/cef_string.h"
#include "engine/cef/cef_types.h"

class CefBrowser;
class CefBrowserHost;
class CefClient;
class CefFrame;

// Opaque: the engine's per-profile context. Always null here, which means the global one.
class CefRequestContext : public virtual CefBaseRefCounted {};
// Opaque: extra information handed to a new browser's renderer. Always null here.
class CefDictionaryValue : public virtual CefBaseRefCounted {};

class CefFrame : public virtual CefBaseRefCounted {
public:
    // False once the frame's browser is closed.
    virtual bool IsValid() = 0;
    // Navigates this frame; the load is reported through the client's load handler.
    virtual void LoadURL(const CefString& url) = 0;
    virtual CefString GetURL() = 0;
    virtual CefString GetName() = 0;
    virtual bool IsMain() = 0;
    virtual int64_t GetIdentifier() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Runs the script in the frame's current document, in the page's own world (the one its
    // scripts run in), as if it came from script_url starting at start_line (for error
    // reports; 1 or less: the first line). Returns at once; the result is not reported. A
    // script that arrives before the first page has loaded runs in the blank document and
    // goes with it.
    virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;
};

class CefBrowser : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    virtual bool CanGoBack() = 0;
    virtual void GoBack() = 0;
    virtual bool CanGoForward() = 0;
    virtual void GoForward() = 0;
    virtual bool IsLoading() = 0;
    virtual void Reload() = 0;
    virtual void ReloadIgnoreCache() = 0;
    virtual void StopLoad() = 0;
    // Unique within the process, never 0.
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    // True for a browser the engine created for a page's pop-up.
    virtual bool IsPopup() = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
public:
    // Starts creating a browser and returns at once: true when creation has started. The
    // browser arrives later, on the engine's UI thread, through the client's life-span handler
    // (OnAfterCreated). Implemented by the module's engine loader, which forwards to the
    // engine library's cef_browser_host_create_browser.
    static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                              const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
                              CefRefPtr<CefRequestContext> request_context);

    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Asks the browser to close; force_close skips the page's unload handlers. The client's
    // life-span handler hears DoClose and then OnBeforeClose, on the engine's UI thread.
    virtual void CloseBrowser(bool force_close) = 0;
    // Gives or takes the page's keyboard focus.
    virtual void SetFocus(bool focus) = 0;
    // A hidden windowless browser stops painting until it is shown again.
    virtual void WasHidden(bool hidden) = 0;
    // The view's size changed: the engine asks GetViewRect again and repaints in full.
    virtual void WasResized() = 0;
    // Asks for a full repaint of the view or of the pop-up widget.
    virtual void Invalidate(cef_paint_element_type_t type) = 0;
    virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
    virtual void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp,
                                     int clickCount) = 0;
    virtual void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) = 0;
    // Deltas in wheel units: 120 per notch, positive away from the user / to the right.
    virtual void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) = 0;
    // Tells the page it gained or lost focus (windowless browsers have no window to tell).
    virtual void SendFocusEvent(bool setFocus) = 0;
    virtual int GetWindowlessFrameRate() = 0;
    virtual void SetWindowlessFrameRate(int frame_rate) = 0;
    // The page's zoom as a level: 0 is 100 %, each step of 1 multiplies the scale by 1.2 (a
    // negative level makes the page smaller). The page lays out for its view's size divided by
    // the scale, and sees the scale as its devicePixelRatio; mouse events stay in view pixels.
    // A new browser starts at 0.
    virtual double GetZoomLevel() = 0;
    virtual void SetZoomLevel(double zoomLevel) = 0;
    // Finds text in the main frame's page. findNext false starts a search for the text from the
    // top of the page (find as you type); true moves to the next match (forward) or the
    // previous one, round the ends. The match found is selected and scrolled into view; the
    // client's find handler hears the result. An empty text clears the search.
    virtual void Find(const CefString& searchText, bool forward, bool matchCase, bool findNext) = 0;
    // Ends the search; clearSelection also takes the selected match away.
    virtual void StopFinding(bool clearSelection) = 0;
    // Makes the page leave fullscreen, as if it had asked itself; the display handler hears
    // OnFullscreenModeChange(false).
    virtual void ExitFullscreen(bool will_cause_resize) = 0;
    // Input-method text for the focused field: the composition the player is typing (shown at
    // the caret, replacing the one before; selection in UTF-16 units of it), then the text
    // committed (it replaces the composition and ends it), or the composition dropped.
    virtual void ImeSetComposition(const CefString& text, int selectionStart, int selectionEnd) = 0;
    virtual void ImeCommitText(const CefString& text) = 0;
    virtual void ImeCancelComposition() = 0;
};
