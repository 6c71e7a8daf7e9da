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

// The texts and loading state of a page as the overlay reads them.
struct PageState {
    std::string title = "New Tab";
    std::string address;  // the short form, or what the user is typing (edited in place)
    std::string tooltip;
    std::string status;   // at most 70 bytes and "..."
    float progress = 0.0f;
    bool loading = false;
};

class CWebView : public CefClient,
                 public CefContextMenuHandler,
                 public CefDisplayHandler,
                 public CefLifeSpanHandler,
                 public CefLoadHandler,
                 public CefRenderHandler {
public:
    CWebView(BrowserTab* tab, int width, int height, const CefString& url);

    // CefClient
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }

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

    // Render thread.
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
    std::atomic<HCURSOR> pendingCursor{nullptr};
    std::atomic<int> lastLoadStatus{0};  // written before mainFrameLoads counts the load
    std::atomic<uint32_t> mainFrameLoads{0};

    // Page state written on the engine's thread, handed to `page` by SyncPageState.
    CRITICAL_SECTION incomingLock;
    PageState incoming;
    uint32_t incomingChanges = 0;

    IMPLEMENT_REFCOUNTING(CWebView);
};

// Starts an off-screen browser for a client; true when the engine started creating it.
bool CreateWindowlessBrowser(const CefString& url, int frameRate, CefRefPtr<CefClient> client, uint32_t background);
