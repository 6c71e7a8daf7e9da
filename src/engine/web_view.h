#pragma once
// One tab's engine client: its off-screen browser, the page state the overlay shows, the pixel
// buffer the engine paints into, and the input it forwards to the page.
#include <windows.h>
#include <d3d9.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cef/cef.h"

struct BrowserTab;
class ManagerLink;

// A page's dialog waiting for the player's answer, as the overlay shows it.
struct PageDialog {
    enum Kind { None, Alert, Confirm, Prompt, LeavePage, ReloadPage };
    Kind kind = None;
    uint32_t serial = 0;      // which dialog of the view this is
    std::string origin;       // the asking page's host (and port), or empty
    std::string message;      // the page's text, cut to MaxDialogTextBytes
    std::string input;        // a prompt's text, edited by the player in place
    bool offerBlock = false;  // the page asked often: the player may stop its dialogs
    bool blockChosen = false; // the player's choice, edited in place
};

// The most of a page's dialog text that is shown, and of a prompt's default text.
constexpr size_t MaxDialogTextBytes = 2048;
constexpr size_t MaxDialogLines = 24;
constexpr size_t MaxPromptBytes = 1024;
// A page's dialogs from one site offer the player to stop them from this many on.
constexpr uint32_t DialogsBeforeBlockOffer = 2;

// Find in page as the overlay shows it: the field's text, and the engine's last result for it.
struct PageFind {
    bool open = false;
    bool takeFocus = false;  // the field takes the keyboard at its next frame
    std::string text;        // edited by the player in place
    std::string searched;    // the text the last search was for
    int count = 0;           // matches in the page
    int active = 0;          // the selected one, 1-based; 0: none
};

// The texts and loading state of a page as the overlay reads them.
struct PageState {
    std::string title = "New Tab";
    std::string address;  // the short form, or what the user is typing (edited in place)
    std::string url;      // the main frame's whole address, which the field shows while edited
    std::string tooltip;
    std::string status;   // at most 70 bytes (whole characters) and "..."
    float progress = 0.0f;
    bool loading = false;
    // The page's browser went away by itself (its renderer crashed, or the browser closed):
    // the tab shows a panel with Reload instead of the page.
    bool gone = false;
    int zoomPercent = 100;  // render thread: the zoom of the page's site
    bool fullscreen = false;  // the page asked for fullscreen: it fills the game's screen
    PageDialog dialog;
    PageFind find;
};

class CWebView : public CefClient,
                 public CefContextMenuHandler,
                 public CefDisplayHandler,
                 public CefLifeSpanHandler,
                 public CefLoadHandler,
                 public CefRenderHandler,
                 public CefJSDialogHandler,
                 public CefFindHandler {
public:
    CWebView(BrowserTab* tab, int width, int height, const CefString& url);

    // CefClient
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
    CefRefPtr<CefFindHandler> GetFindHandler() override { return this; }

    // CefContextMenuHandler
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;

    // CefDisplayHandler
    void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& url) override;
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
    bool OnTooltip(CefRefPtr<CefBrowser> browser, CefString& text) override;
    void OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) override;
    void OnLoadingProgressChange(CefRefPtr<CefBrowser> browser, double progress) override;
    bool OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                        const CefCursorInfo& customCursorInfo) override;
    void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;

    // CefLifeSpanHandler
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                       const CefString& targetFrameName, cef_window_open_disposition_t targetDisposition,
                       bool userGesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                       CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                       CefRefPtr<CefDictionaryValue>& extraInfo, bool* noJavascriptAccess) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // CefLoadHandler
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     cef_transition_type_t transitionType) override;
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;

    // CefRenderHandler
    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
    void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
    void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirtyRects,
                 const void* buffer, int width, int height) override;

    // CefJSDialogHandler: the page's dialog waits in `page.dialog` for the player.
    bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& originUrl, cef_jsdialog_type_t dialogType,
                    const CefString& messageText, const CefString& defaultPromptText,
                    CefRefPtr<CefJSDialogCallback> callback, bool& suppressMessage) override;
    bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& messageText, bool isReload,
                              CefRefPtr<CefJSDialogCallback> callback) override;
    void OnResetDialogState(CefRefPtr<CefBrowser> browser) override;
    void OnDialogClosed(CefRefPtr<CefBrowser> browser) override;

    // CefFindHandler: the result reaches `page.find` at the next SyncPageState.
    void OnFindResult(CefRefPtr<CefBrowser> browser, int identifier, int count, const CefRect& selectionRect,
                      int activeMatchOrdinal, bool finalUpdate) override;

    // Render thread.
    // Find in page: opens the find field (with the keyboard); searches for its text from the
    // top (next false) or goes to the next or previous match; closes it and clears the
    // selected match. CloseFind is false when the field was not open.
    // Escape in fullscreen: the page leaves it, and the window comes back at once. False when
    // the page was not in fullscreen.
    bool LeaveFullscreen();
    void OpenFind();
    void FindInPage(bool forward, bool next);
    bool CloseFind();
    // The player's answer to the dialog in `page.dialog` (OK or Cancel, with its text and
    // whether to stop the site's dialogs); the dialog is gone from `page` at once.
    void AnswerDialog(bool accept);
    // Escape: cancels the dialog shown, if any; true when there was one.
    bool CancelDialog();
    // A tab whose page is gone (`page.gone`): a new browser for the page's last address.
    void Revive();
    // The next zoom step larger (direction > 0) or smaller (< 0), or back to 100 % (0); the
    // player's choice is kept for the page's site.
    void Zoom(int direction);
    // Brings `page` up to date with what the engine reported since the last call.
    void SyncPageState();
    // Shows (and focuses) or hides this view's browser; on showing, a full repaint. Hiding
    // frees the pixel buffer (a tab switch repaints the whole view anyway). Under the
    // manager's lock.
    void SetActive(bool active);
    // Marks the view hidden and frees its pixel buffer; until SetActive(true) it keeps none.
    // Under the manager's lock. The release only tries pixelLock: when a paint holds it,
    // ReleasePixelsIfHidden (each frame step) frees the buffer later.
    void ReleasePixels();
    void ReleasePixelsIfHidden();
    // Gives or takes the page's keyboard focus.
    void Focus(bool focused);
    // A press (clickCount 1, or 2 for a double click's second press) or a release (clickCount
    // 0: it carries the count of the press it ends), at mousePos.
    void SendMouseClick(cef_mouse_button_type_t button, bool mouseUp, uint32_t modifiers, int clickCount);
    // The browser, or null while it is being created or after it closed.
    CefRefPtr<CefBrowser> Browser() const;
    CefRefPtr<CefBrowserHost> Host() const;
    bool HasBrowser() const { return Browser() != nullptr; }
    // Marks the view as closing, hides its browser and asks the engine to close it. Under the
    // manager's lock.
    void Close();

    // Rendering, render thread. None of these waits for a paint in
    // progress: they read the buffer and its size without pixelLock, and the resize only tries it.
    // Resizes the buffer to the texture: true when the frame is to stop here (resized and a
    // full repaint asked for, or a paint held the buffer and the resize is tried next frame).
    bool FitPixelsTo(uint32_t width, uint32_t height);
    bool HasPainted() const { return hasPixels.load(std::memory_order_acquire); }
    bool PaintPending() const { return paintPending.load(std::memory_order_acquire); }
    // Copies the dirty rectangles into locked texture bits. When the texture cannot be locked,
    // the rectangles stay queued for the next frame.
    void UploadPagePixels(IDirect3DTexture9* texture);
    // How often the main frame finished loading, and the HTTP status of the last time. Any thread.
    uint32_t MainFrameLoads() const { return mainFrameLoads.load(std::memory_order_acquire); }
    int LastLoadStatus() const { return lastLoadStatus.load(std::memory_order_relaxed); }
    // The page cursor waiting to be applied, taken.
    HCURSOR TakePendingCursor() { return pendingCursor.exchange(nullptr); }
    // The cursor the page asked for last (null until it asks): the one over the page.
    HCURSOR PageCursor() const { return pageCursor.load(std::memory_order_acquire); }

    // Inserts a rectangle into a dirty list by the rule that drops it only when every entry
    // already contains it.
    static void InsertDirtyRect(std::vector<CefRect>& list, const CefRect& rect);

    // The page state, owned by the render thread (the address field edits `address` in place).
    PageState page;
    // Page area: x, y on the screen (from the browser window), width and height of the page.
    CefRect viewRect;
    // Last mouse position relative to the page area (render thread).
    CefPoint mousePos;
    // The click count of each button's last press, by cef_mouse_button_type_t (render thread).
    int pressClickCounts[3] = {1, 1, 1};

    // Read by tests of the rendering.
    CefRect PopupRect() const;
    std::vector<CefRect> DirtyRects() const;
    uint32_t PixelWidth() const { return pixelWidth.load(std::memory_order_acquire); }
    uint32_t PixelHeight() const { return pixelHeight.load(std::memory_order_acquire); }
    const uint8_t* Pixels() const { return pixels; }

private:
    ~CWebView();

    // Stores an engine-side change of the page state for the render thread to pick up.
    template <typename Apply>
    void UpdateIncoming(Apply apply);
    // Engine thread: a dialog for the player; false when the site's dialogs are stopped.
    bool OpenDialog(PageDialog dialog, CefRefPtr<CefJSDialogCallback> callback, bool counted);
    // Takes the dialog away from the page state (engine thread), its callback unanswered.
    void DropDialog();

    // Under incomingLock: copies what changed into `page`.
    void TakeIncoming();
    // Render thread: gives the browser the zoom of the site its page is on.
    void ApplySiteZoom(const std::string& site);

    // Puts rectangles that could not be uploaded back in front of those painted since.
    void Requeue(std::vector<CefRect>& rects);

    BrowserTab* tab;  // render thread or under the manager's lock only (the record may be gone)
    std::shared_ptr<ManagerLink> managerLink;  // the engine's thread reaches the manager here
    mutable CRITICAL_SECTION browserLock;
    CefRefPtr<CefBrowser> browser;
    std::atomic<bool> paintPending{false};
    // The buffer and its size change under pixelLock; the size and whether a buffer exists are
    // also published here for the render thread, which reads them without that lock.
    uint8_t* pixels = nullptr;
    std::atomic<uint32_t> pixelWidth{0}, pixelHeight{0};
    std::atomic<bool> hasPixels{false};
    std::vector<CefRect> dirtyRects;
    std::vector<CefRect> uploadRects;  // render thread: the rectangles being uploaded
    std::atomic<bool> closing{false};
    std::atomic<bool> hidden{false};  // set by SetActive; a hidden view neither paints nor keeps pixels
    mutable CRITICAL_SECTION pixelLock;
    mutable CRITICAL_SECTION rectLock;
    CefRect popupRect;
    std::string zoomSite;  // render thread: the site `page.zoomPercent` belongs to
    std::atomic<HCURSOR> pendingCursor{nullptr};
    std::atomic<HCURSOR> pageCursor{nullptr};
    std::atomic<int> lastLoadStatus{0};  // written before mainFrameLoads counts the load
    std::atomic<uint32_t> mainFrameLoads{0};

    // Page state written on the engine's thread, handed to `page` by SyncPageState.
    CRITICAL_SECTION incomingLock;
    PageState incoming;
    uint32_t incomingChanges = 0;
    // Under incomingLock as well: the open dialog's answer, and the site whose dialogs are
    // counted (and perhaps stopped by the player) since the page came to it.
    CefRefPtr<CefJSDialogCallback> dialogCallback;
    uint32_t dialogSerial = 0;
    std::string dialogSite;
    std::string lastUrl;  // the main frame's address, whole, for Revive
    uint32_t dialogsFromSite = 0;
    bool dialogsStopped = false;

    IMPLEMENT_REFCOUNTING(CWebView);
};

// Starts an off-screen browser for a client; true when the engine started creating it.
bool CreateWindowlessBrowser(const CefString& url, int frameRate, CefRefPtr<CefClient> client, uint32_t background);
