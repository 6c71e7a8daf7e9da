#pragma once
// Interfaces the module implements and the engine calls: the client of a browser and its five
// handlers. Every handler operation is called on the engine's UI thread. Operations with a body
// here are optional: the body is the engine's default behaviour.
#include "engine/cef/cef_base.h"
#include "engine/cef/cef_browser.h"
#include "engine/cef/cef_string.h"
#include "engine/cef/cef_types.h"

class CefContextMenuHandler;
class CefDisplayHandler;
class CefFindHandler;
class CefJSDialogHandler;
class CefLifeSpanHandler;
class CefLoadHandler;
class CefRenderHandler;

// Where a context menu was asked for. Engine-implemented.
class CefContextMenuParams : public virtual CefBaseRefCounted {
public:
    // Page coordinates of the click.
    virtual int GetXCoord() = 0;
    virtual int GetYCoord() = 0;
    virtual CefString GetLinkUrl() = 0;
};

// The items of a context menu before it is shown. Engine-implemented.
class CefMenuModel : public virtual CefBaseRefCounted {
public:
    // Removes every item; an empty menu is not shown.
    virtual bool Clear() = 0;
    virtual size_t GetCount() = 0;
    virtual bool AddItem(int command_id, const CefString& label) = 0;
    virtual bool AddSeparator() = 0;
    virtual CefString GetLabelAt(size_t index) = 0;
};

class CefContextMenuHandler : public virtual CefBaseRefCounted {
public:
    // Before a context menu is shown; the model may be changed (cleared: no menu).
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {}
};

class CefDisplayHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& url) {}
    virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {}
    // The page wants a tooltip (empty text: none). Return true to show it yourself; the text
    // may be changed.
    virtual bool OnTooltip(CefRefPtr<CefBrowser> browser, CefString& text) { return false; }
    // Status text, for example the address of the link under the mouse (empty: none).
    virtual void OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) {}
    // 0 to 1.
    virtual void OnLoadingProgressChange(CefRefPtr<CefBrowser> browser, double progress) {}
    // The page wants another cursor. Return true to set it yourself.
    virtual bool OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                                const CefCursorInfo& custom_cursor_info) {
        return false;
    }
    // The page entered (a video's fullscreen button: element.requestFullscreen) or left
    // fullscreen. The client decides how large the view becomes (GetViewRect, WasResized).
    virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) {}
};

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
public:
    // A page asks for a new document elsewhere (a link with a target, window.open). Return true
    // to cancel; false lets the engine create a pop-up browser, with the window information,
    // client and settings as this call leaves them.
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                               const CefString& target_frame_name, cef_window_open_disposition_t target_disposition,
                               bool user_gesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                               CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                               CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) {
        return false;
    }
    // The browser exists (the end of an asynchronous CreateBrowser or of a pop-up).
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) {}
    // Closing was asked for; return false to go on with the engine's own close.
    virtual bool DoClose(CefRefPtr<CefBrowser> browser) { return false; }
    // Last call for the browser: drop every reference to it.
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) {}
};

class CefLoadHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                                      bool canGoForward) {}
    // A frame (main or sub-frame, see CefFrame::IsMain) starts loading.
    virtual void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             cef_transition_type_t transition_type) {}
    virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) {}
    virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                             const CefString& errorText, const CefString& failedUrl) {}
};

class CefRenderHandler : public virtual CefBaseRefCounted {
public:
    typedef CefRectList RectList;

    // The view rectangle in screen coordinates; return false when unknown.
    virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) { return false; }
    // The view rectangle: (0, 0, width, height) of the page. Asked at creation and after
    // WasResized.
    virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
    // Translates a view point to screen coordinates; false: no translation.
    virtual bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX, int& screenY) {
        return false;
    }
    // Fills in the display; false: device scale 1.
    virtual bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) { return false; }
    // The pop-up widget is shown (true) or hidden (false).
    virtual void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {}
    // Position and size of the pop-up widget in view coordinates.
    virtual void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {}
    // New pixels: BGRA, width x height, rows of width x 4 bytes, top row first. For PET_VIEW the
    // buffer is the whole view and dirtyRects the parts that changed; for PET_POPUP it is the
    // pop-up widget alone. The buffer is valid only during the call.
    virtual void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirtyRects,
                         const void* buffer, int width, int height) = 0;
};

// What a page's script asks with alert, confirm and prompt.
enum cef_jsdialog_type_t : int32_t {
    JSDIALOGTYPE_ALERT = 0,
    JSDIALOGTYPE_CONFIRM,
    JSDIALOGTYPE_PROMPT,
};

// The answer to one page dialog. Engine-implemented; any thread. Only the first call counts;
// a callback dropped unanswered leaves the dialog to the engine (it goes with the page).
class CefJSDialogCallback : public virtual CefBaseRefCounted {
public:
    // OK (true) or Cancel; for a prompt, the text typed.
    virtual void Continue(bool success, const CefString& user_input) = 0;
};

// Page dialogs. The page's script waits while its dialog is open.
class CefJSDialogHandler : public virtual CefBaseRefCounted {
public:
    // alert, confirm or prompt from the page at origin_url. True: the client answers through
    // the callback, now or later. False: the engine's default (an alert is accepted, a
    // question declined), or, with suppress_message set, the dialog is dropped and the script
    // goes on as if it had been cancelled.
    virtual bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url,
                            cef_jsdialog_type_t dialog_type, const CefString& message_text,
                            const CefString& default_prompt_text, CefRefPtr<CefJSDialogCallback> callback,
                            bool& suppress_message) {
        return false;
    }
    // The page asks whether to leave it (or reload it). True: answered through the callback
    // (OK leaves); false: the engine leaves.
    virtual bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message_text, bool is_reload,
                                      CefRefPtr<CefJSDialogCallback> callback) {
        return false;
    }
    // The page's dialogs were dismissed by the engine (the page navigated or was closed):
    // callbacks still held are of no use.
    virtual void OnResetDialogState(CefRefPtr<CefBrowser> browser) {}
    // The dialog open in the page closed, answered or dismissed.
    virtual void OnDialogClosed(CefRefPtr<CefBrowser> browser) {}
};

// Results of CefBrowserHost::Find.
class CefFindHandler : public virtual CefBaseRefCounted {
public:
    // The matches of the search `identifier`: how many the page holds, which of them is
    // selected now (1-based; 0: none) and where it is in the view. finalUpdate: the last
    // report of this search.
    virtual void OnFindResult(CefRefPtr<CefBrowser> browser, int identifier, int count, const CefRect& selectionRect,
                              int activeMatchOrdinal, bool finalUpdate) {}
};

// The caps on what a page may send with window.orvelane.send. Both are UTF-8 bytes: the name
// as given, the payload as its JSON text.
constexpr size_t CefPageMessageMaxNameBytes = 256;
constexpr size_t CefPageMessageMaxPayloadBytes = 64 * 1024;
// At most this many messages of one browser are delivered in any one second; the rest are
// dropped.
constexpr int CefPageMessageMaxPerSecond = 200;
// At most this many origins of an allow-list are used.
constexpr size_t CefPageMessageMaxOrigins = 32;

// The client of one browser: hands out its handlers (null: the engine's defaults).
class CefClient : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
    virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefFindHandler> GetFindHandler() { return nullptr; }

    // Page messages. The origins whose pages may call window.orvelane.send(name, payload) in
    // this client's browsers: origins as a page's location.origin writes them
    // ("https://example.com", "http://127.0.0.1:8080", "file://" for local files), separated
    // by spaces. Asked once for each browser, on the engine's UI thread before OnAfterCreated,
    // and kept for the browser's life; empty (the default) allows none. Only the main frame's
    // document gets the function, and only while its origin is listed; other documents, and
    // the player's tabs, have no window.orvelane at all.
    virtual CefString GetPageMessageOrigins() { return CefString(); }
    // A page's window.orvelane.send(name, payload), on the engine's UI thread: the name (1 to
    // CefPageMessageMaxNameBytes, no control characters) and the payload as JSON text (at most
    // CefPageMessageMaxPayloadBytes), both checked by the engine. Messages over a cap, or over
    // CefPageMessageMaxPerSecond, never arrive.
    virtual void OnPageMessage(CefRefPtr<CefBrowser> browser, const CefString& name, const CefString& payloadJson) {}
};
