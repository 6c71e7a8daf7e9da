/*
 * Imitates the engine's browser, host and frame objects. CreateBrowser records each request and,
 * unless it is refused or held, posts StandInBrowser::Start, which registers the browser in
 * OpenBrowsers, starts a load and starts a paint loop. Host and frame objects are thin wrappers
 * that forward to their StandInBrowser. The browser records each call on the caller's thread and
 * posts the work as a task that holds a strong reference. A load passes through BeginLoad,
 * ContinueLoad and FinishLoad as separate tasks tagged with a generation number, so a newer load,
 * a stop or a close makes older steps return early. Tests reach open browsers by identifier
 * through DriveBrowser (fake page events) and QueryBrowser (state).
 */
#include "standin_browser.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "../../devtools/page_messages.h"
#include "records.h"
#include "standin_control.h"
#include "ui_thread.h"

namespace standin {
namespace {

// Side in pixels of the two squares PaintFrame redraws on every paint, inset 8 pixels from
// opposite corners. Their colour follows the frame count, so each paint changes pixels even on a
// still page.
const int TickerSize = 16;
// Upper bound AskViewRect puts on each side of the view, so the buffer holds at most 16384 × 16384
// pixels whatever GetViewRect reports.
const int MaxViewSide = 16384;

// Gives the value of one hex digit in either case, or -1, which makes PercentDecode copy a
// malformed escape unchanged.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns each %XY with two hex digits into that byte and copies everything else unchanged, '+'
// included. "%2F" gives 2 × 16 + 15 = 47, which is '/'. "%G1", and a '%' with fewer than two
// characters after it, stay literal.
std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        int high = -1, low = -1;
        if (text[i] == '%' && i + 2 < text.size() && (high = HexDigit(text[i + 1])) >= 0 &&
            (low = HexDigit(text[i + 2])) >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value of a query parameter of the URL, percent-decoded.
bool QueryParam(const std::string& url, const std::string& name, std::string& value) {
    size_t start = url.find('?');
    if (start == std::string::npos) return false;
    size_t end = url.find('#', start);
    std::string query = url.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    std::istringstream pairs(query);
    std::string pair;
    while (std::getline(pairs, pair, '&')) {
        size_t equals = pair.find('=');
        if (PercentDecode(pair.substr(0, equals)) != name) continue;
        value = equals == std::string::npos ? std::string() : PercentDecode(pair.substr(equals + 1));
        return true;
    }
    return false;
}

std::string TitleFor(const std::string& url) {
    std::string title;
    if (QueryParam(url, "standin-title", title)) return title;
    size_t scheme = url.find("://");
    return scheme == std::string::npos ? url : url.substr(scheme + 3);
}

// Maps cursor types to the Windows stock cursors, with several resize types sharing one. Any type
// not listed falls back to the arrow.
HCURSOR SystemCursor(cef_cursor_type_t type) {
    const wchar_t* id = IDC_ARROW;
    switch (type) {
        case CT_CROSS: id = IDC_CROSS; break;
        case CT_HAND: id = IDC_HAND; break;
        case CT_IBEAM: id = IDC_IBEAM; break;
        case CT_WAIT: id = IDC_WAIT; break;
        case CT_HELP: id = IDC_HELP; break;
        case CT_EASTWESTRESIZE: case CT_EASTRESIZE: case CT_WESTRESIZE: id = IDC_SIZEWE; break;
        case CT_NORTHSOUTHRESIZE: case CT_NORTHRESIZE: case CT_SOUTHRESIZE: id = IDC_SIZENS; break;
        case CT_MOVE: id = IDC_SIZEALL; break;
        case CT_PROGRESS: id = IDC_APPSTARTING; break;
        case CT_NODROP: case CT_NOTALLOWED: id = IDC_NO; break;
        default: break;
    }
    return LoadCursorW(nullptr, id);
}

// Clips a to the view (0, 0, width, height), or returns an empty CefRect when nothing overlaps.
// For example, (-5, 10, 20, 20) in a 100 × 100 view gives (0, 10, 15, 20).
CefRect Intersect(const CefRect& a, int width, int height) {
    int left = std::max(a.x, 0), top = std::max(a.y, 0);
    int right = std::min(a.x + a.width, width), bottom = std::min(a.y + a.height, height);
    if (right <= left || bottom <= top) return CefRect();
    return CefRect(left, top, right - left, bottom - top);
}

class StandInBrowser;

// A frame is a short-lived view of its browser. GetMainFrame makes a new one on every call, so two
// main frames of one browser are different objects with the same identifier.
class StandInFrame : public CefFrame {
public:
    StandInFrame(CefRefPtr<StandInBrowser> browser, bool main, const std::string& url);
    bool IsValid() override;
    void LoadURL(const CefString& url) override;
    CefString GetURL() override;
    CefString GetName() override { return main_ ? CefString() : CefString("subframe"); }
    bool IsMain() override { return main_; }
    int64_t GetIdentifier() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;

private:
    CefRefPtr<StandInBrowser> browser_;
    bool main_;
    std::string url_;  // sub-frames only
    IMPLEMENT_REFCOUNTING(StandInFrame);
};

// Keeps only labels: command identifiers are dropped. A separator is stored as an empty label, so
// GetCount includes separators.
class StandInMenuModel : public CefMenuModel {
public:
    bool Clear() override {
        labels_.clear();
        return true;
    }
    size_t GetCount() override { return labels_.size(); }
    bool AddItem(int, const CefString& label) override {
        labels_.push_back(label);
        return true;
    }
    bool AddSeparator() override {
        labels_.push_back(CefString());
        return true;
    }
    CefString GetLabelAt(size_t index) override { return index < labels_.size() ? labels_[index] : CefString(); }

private:
    std::vector<CefString> labels_;
    IMPLEMENT_REFCOUNTING(StandInMenuModel);
};

class StandInContextMenuParams : public CefContextMenuParams {
public:
    // Carries only the click position; the link URL is always empty.
    StandInContextMenuParams(int x, int y) : x_(x), y_(y) {}
    int GetXCoord() override { return x_; }
    int GetYCoord() override { return y_; }
    CefString GetLinkUrl() override { return CefString(); }

private:
    int x_, y_;
    IMPLEMENT_REFCOUNTING(StandInContextMenuParams);
};

// One browser. Calls from outside record themselves and hand the work to the UI thread; state
// that queries read from other threads sits under mutex_.
// The answer to a page dialog the command "dialog" opened: recorded once, as the engine
// would hand it to the page.
class StandInDialogCallback : public CefJSDialogCallback {
public:
    explicit StandInDialogCallback(int browserId) : browserId_(browserId) {}
    void Continue(bool success, const CefString& user_input) override {
        // exchange returns the old flag, so only the first Continue records an answer. Any later
        // call on the same callback returns before recording.
        if (answered_.exchange(true)) return;
        Record("DialogAnswer" + Field("browser", browserId_) + Field("success", success) +
               Field("input", user_input.ToString()));
    }

private:
    const int browserId_;
    std::atomic<bool> answered_{false};
    IMPLEMENT_REFCOUNTING(StandInDialogCallback);
};

class StandInBrowser : public CefBrowser {
public:
    StandInBrowser(int id, CefRefPtr<CefClient> client, const CefBrowserSettings& settings, bool popup, HWND parent)
        : id_(id), client_(client), settings_(settings), popup_(popup), parent_(parent) {
        // 0 or a negative rate becomes 30, and anything above 60 becomes 60, so the tick delay
        // 1000 / rate stays between 16 and 1000 ms.
        frameRate_ = ClampFrameRate(settings.windowless_frame_rate);
    }

    // CefBrowser
    CefRefPtr<CefBrowserHost> GetHost() override;
    bool CanGoBack() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return index_ > 0;
    }
    bool CanGoForward() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return index_ + 1 < history_.size();
    }
    // Recorded at once on the caller's thread. StepHistory checks the bounds later in its task, so
    // a GoBack at the first entry still leaves its record but does nothing.
    void GoBack() override { RecordAndPost("GoBack", [](StandInBrowser* b) { b->StepHistory(-1); }); }
    void GoForward() override { RecordAndPost("GoForward", [](StandInBrowser* b) { b->StepHistory(1); }); }
    void Reload() override { RecordAndPost("Reload", [](StandInBrowser* b) { b->ReloadNow(); }); }
    void ReloadIgnoreCache() override { RecordAndPost("ReloadIgnoreCache", [](StandInBrowser* b) { b->ReloadNow(); }); }
    void StopLoad() override { RecordAndPost("StopLoad", [](StandInBrowser* b) { b->StopNow(); }); }
    bool IsLoading() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return loading_;
    }
    int GetIdentifier() override { return id_; }
    // Compares identifiers, not objects; a null browser is never the same.
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
    bool IsPopup() override { return popup_; }
    CefRefPtr<CefFrame> GetMainFrame() override { return new StandInFrame(this, true, std::string()); }

    // Host operations, from any thread.
    void Close(bool force) {
        // force is only recorded: forced and normal closes take the same path through CloseNow, as
        // a posted task.
        Record("CloseBrowser" + Field("browser", id_) + Field("force", force));
        Post([](StandInBrowser* b) { b->CloseNow(); });
    }
    void SetFocus(bool focus) {
        // Focus is only stored, for Query "focus"; it changes neither painting nor any handler
        // call.
        Record("SetFocus" + Field("browser", id_) + Field("focus", focus));
        std::lock_guard<std::mutex> lock(mutex_);
        focused_ = focus;
    }
    void SendFocusEvent(bool focus) { Record("SendFocusEvent" + Field("browser", id_) + Field("focus", focus)); }
    void WasHidden(bool hidden) {
        Record("WasHidden" + Field("browser", id_) + Field("hidden", hidden));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A repeated state returns here after its record, so only a real change posts work.
            if (hidden_ == hidden) return;
            hidden_ = hidden;
        }
        // Like the real engine, a hidden page keeps no frame; showing it paints a whole new one.
        if (hidden)
            Post([](StandInBrowser* b) { std::vector<uint32_t>().swap(b->pixels_); });
        else
            Post([](StandInBrowser* b) { b->Shown(); });
    }
    void WasResized() {
        // The task re-reads the view rect, replaces the pixel buffer and forces a full repaint.
        Record("WasResized" + Field("browser", id_));
        Post([](StandInBrowser* b) { b->AskViewRect(); });
    }
    void Invalidate(cef_paint_element_type_t type) {
        Record("Invalidate" + Field("browser", id_) + Field("type", type));
        // Only PET_VIEW and PET_POPUP have an effect, and both take hold at the next paint; any
        // other type is just recorded.
        Post([type](StandInBrowser* b) {
            if (type == PET_VIEW) b->fullRepaint_ = true;
            if (type == PET_POPUP) b->popupDirty_ = true;
        });
    }
    void SendKeyEvent(const CefKeyEvent& e) {
        Record("SendKeyEvent" + Field("browser", id_) + Field("type", e.type) + Field("modifiers", e.modifiers) +
               Field("windows_key_code", e.windows_key_code) + Field("native_key_code", e.native_key_code) +
               Field("is_system_key", e.is_system_key) + Field("character", e.character) +
               Field("unmodified_character", e.unmodified_character) +
               Field("focus_on_editable_field", e.focus_on_editable_field));
    }
    void SendMouseClickEvent(const CefMouseEvent& e, cef_mouse_button_type_t button, bool up, int clicks) {
        Record("SendMouseClickEvent" + MouseFields(e) + Field("button", button) + Field("up", up) +
               Field("clicks", clicks));
        // Only the release of the right button opens the context menu, at the event's position.
        if (button == MBT_RIGHT && up) {
            int x = e.x, y = e.y;
            Post([x, y](StandInBrowser* b) { b->ContextMenu(x, y); });
        }
    }
    void SendMouseMoveEvent(const CefMouseEvent& e, bool leave) {
        Record("SendMouseMoveEvent" + MouseFields(e) + Field("leave", leave));
    }
    double ZoomLevel() {
        std::lock_guard<std::mutex> lock(mutex_);
        return zoomLevel_;
    }
    // Every page holds any text FindMatches times; the result comes on the UI thread.
    static constexpr int FindMatches = 3;
    void Find(const std::string& text, bool forward, bool matchCase, bool findNext) {
        Record("Find" + Field("browser", id_) + Field("forward", forward) + Field("match_case", matchCase) +
               Field("next", findNext) + Field("text", text));
        Post([text, forward, findNext](StandInBrowser* b) {
            int count = text.empty() ? 0 : FindMatches;
            // A new search, or empty text, starts at match 1, or at 0 when there is no match.
            // findNext steps cyclically through 1..count: forward from 3 gives (3 − 1 + 1) % 3 + 1
            // = 1, and backward from 1 gives (0 + 2) % 3 + 1 = 3.
            if (!findNext || count == 0) b->findOrdinal_ = count ? 1 : 0;
            else b->findOrdinal_ = (b->findOrdinal_ - 1 + (forward ? 1 : count - 1)) % count + 1;
            auto find = b->client_ ? b->client_->GetFindHandler() : nullptr;
            // Each result gets a new identifier and the same fixed rectangle, and is marked as the
            // final update.
            if (find) find->OnFindResult(b, ++b->findIdentifier_, count, CefRect(10, 10, 40, 16), b->findOrdinal_, true);
        });
    }
    void StopFinding(bool clearSelection) {
        // Only recorded. The ordinal stays, so a later Find with findNext continues from it.
        Record("StopFinding" + Field("browser", id_) + Field("clear", clearSelection));
    }
    void RecordIme(const std::string& what) { Record(what + Field("browser", id_)); }
    // As a page that leaves fullscreen: the display handler hears it on the UI thread.
    void ExitFullscreen() {
        RecordAndPost("ExitFullscreen", [](StandInBrowser* b) { b->Fullscreen(false); });
    }
    void Fullscreen(bool fullscreen) {
        if (auto display = Display()) display->OnFullscreenModeChange(this, fullscreen);
    }
    void SetZoomLevel(double level) {
        char text[32];
        // Four decimals keep the record text fixed for a given value, e.g. 1.5 gives "1.5000". The
        // level itself is stored unrounded and unclamped.
        snprintf(text, sizeof text, "%.4f", level);
        Record("SetZoomLevel" + Field("browser", id_) + Field("level", std::string(text)));
        std::lock_guard<std::mutex> lock(mutex_);
        zoomLevel_ = level;
    }
    void SendMouseWheelEvent(const CefMouseEvent& e, int dx, int dy) {
        Record("SendMouseWheelEvent" + MouseFields(e) + Field("dx", dx) + Field("dy", dy));
    }
    int FrameRate() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frameRate_;
    }
    void SetFrameRate(int rate) {
        Record("SetWindowlessFrameRate" + Field("browser", id_) + Field("rate", rate));
        std::lock_guard<std::mutex> lock(mutex_);
        // The next Tick reads the clamped rate for its delay; a tick already waiting keeps its old
        // delay.
        frameRate_ = ClampFrameRate(rate);
    }

    // Frame operations, from any thread.
    std::string CurrentUrl() {
        std::lock_guard<std::mutex> lock(mutex_);
        return history_.empty() ? std::string() : history_[index_];
    }
    void LoadUrl(const std::string& url, bool main) {
        Record("LoadURL" + Field("browser", id_) + Field("main", main) + Field("url", url));
        // A main-frame load adds a history entry. A sub-frame load only fires handler events and
        // leaves history and painting alone.
        Post([url, main](StandInBrowser* b) {
            if (main)
                b->Navigate(url);
            else
                b->SubFrameLoad(url);
        });
    }
    bool IsClosed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }
    void ExecuteScript(const std::string& code, const std::string& url, int line, bool main) {
        Record("ExecuteJavaScript" + Field("browser", id_) + Field("main", main) + Field("line", line) +
               Field("url", url) + Field("code", OneLine(code)));
        // The record keeps the whole script on one line. Only main-frame scripts have an effect,
        // in RunScript.
        Post([code, main](StandInBrowser* b) { b->RunScript(code, main); });
    }

    // UI thread from here on.
    void Start(const std::string& url);
    void CloseNow();
    bool Drive(const std::string& verb, const std::string& arguments);
    bool Dialog(const std::string& arguments);
    bool Query(const std::string& what, std::string& answer);

private:
    static int ClampFrameRate(int rate) { return rate <= 0 ? 30 : std::min(rate, 60); }
    // Line breaks as "\n", so that a script stays on its record line.
    static std::string OneLine(const std::string& text) {
        std::string out;
        for (char c : text) out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
        return out;
    }

    std::string MouseFields(const CefMouseEvent& e) const {
        return Field("browser", id_) + Field("x", e.x) + Field("y", e.y) + Field("modifiers", e.modifiers);
    }
    template <typename Work>
    void Post(Work work) {
        // The task holds a strong reference, so the browser outlives its registry entry until
        // every queued task has run. The work itself receives the raw pointer.
        CefRefPtr<StandInBrowser> self(this);
        PostTask([self, work] { work(self.get()); });
    }
    template <typename Work>
    void RecordAndPost(const char* name, Work work) {
        // The record is written on the caller's thread before the task exists, so records follow
        // the order of the calls, not of the tasks.
        Record(name + Field("browser", id_));
        Post(work);
    }

    // Each handler getter yields null once CloseNow has dropped client_, so every handler call
    // after the close is skipped.
    CefRefPtr<CefLifeSpanHandler> Life() { return client_ ? client_->GetLifeSpanHandler() : nullptr; }
    CefRefPtr<CefLoadHandler> Load() { return client_ ? client_->GetLoadHandler() : nullptr; }
    CefRefPtr<CefDisplayHandler> Display() { return client_ ? client_->GetDisplayHandler() : nullptr; }
    CefRefPtr<CefRenderHandler> Render() { return client_ ? client_->GetRenderHandler() : nullptr; }
    bool Hidden() {
        std::lock_guard<std::mutex> lock(mutex_);
        return hidden_;
    }
    void SetLoading(bool loading) {
        std::lock_guard<std::mutex> lock(mutex_);
        loading_ = loading;
    }

    void Navigate(const std::string& url);
    void StepHistory(int delta);
    void ReloadNow();
    void StopNow();
    void BeginLoad(const std::string& url, cef_transition_type_t transition);
    void ContinueLoad(uint64_t generation);
    void FinishLoad(uint64_t generation);
    void SubFrameLoad(const std::string& url);
    void Progress(double value) {
        if (auto display = Display()) display->OnLoadingProgressChange(this, value);
    }
    void LoadingStateChanged(bool loading) {
        // SetLoading releases mutex_ before the handler call. CanGoBack and CanGoForward then lock
        // it again themselves, since one thread cannot lock a std::mutex twice.
        SetLoading(loading);
        if (auto load = Load()) load->OnLoadingStateChange(this, loading, CanGoBack(), CanGoForward());
    }

    void AskViewRect();
    void Shown();
    void ScheduleTicks();
    void Tick();
    void PaintFrame();
    void PaintPopup(CefRefPtr<CefRenderHandler> render);
    void ContextMenu(int x, int y);
    void RunScript(const std::string& code, bool main);
    bool PageSend(const std::string& raw);
    bool PageHasMessages() const;
    bool Popup(cef_window_open_disposition_t disposition, const std::string& url, bool userGesture);
    bool PopupWidget(const std::string& arguments);

    const int id_;
    CefRefPtr<CefClient> client_;  // dropped after OnBeforeClose
    const CefBrowserSettings settings_;
    const bool popup_;
    const HWND parent_;

    std::mutex mutex_;
    // Holds the visited URLs. index_ is the current entry and means something only while the
    // vector is not empty.
    std::vector<std::string> history_;
    size_t index_ = 0;
    bool loading_ = false;
    bool hidden_ = false;
    bool focused_ = false;
    // Set once by CloseNow and never cleared; each task step checks it before acting.
    bool closed_ = false;
    int frameRate_ = 30;
    double zoomLevel_ = 0;
    int findOrdinal_ = 0;     // UI thread
    int findIdentifier_ = 0;  // UI thread
    std::string title_;
    // Clamped view size from the last AskViewRect, 1..MaxViewSide on each side; an allocated
    // pixels_ holds width × height entries.
    int viewWidth_ = 0, viewHeight_ = 0;

    // UI thread only.
    std::vector<uint32_t> pixels_;
    std::string pageUrl_;  // the document shown (its colour)
    // When true, the next paint fills the whole view rather than only the ticker squares.
    bool fullRepaint_ = true;
    // True while a Tick task is queued, so ScheduleTicks never starts a second loop.
    bool tickScheduled_ = false;
    uint64_t frames_ = 0;
    uint64_t generation_ = 0;      // of the current load; a newer load or a stop ends older steps
    uint64_t heldGeneration_ = 0;  // a load waiting for "finish"
    bool popupShown_ = false;
    bool popupDirty_ = false;
    // Only its width and height shape the painted widget; the whole rectangle goes to OnPopupSize.
    CefRect popupRect_;
    std::vector<std::pair<CefRect, uint32_t>> scriptFills_;  // what scripts drew on this document
    std::vector<std::string> messageOrigins_;                // the client's allow-list
    // Admits page messages by tick count. PageSend consults it only for messages that parse.
    page_messages::MessageRate messageRate_;

    IMPLEMENT_REFCOUNTING(StandInBrowser);
};

// GetHost makes a new host on every call, holding a strong reference to the browser. Each call
// forwards unchanged, except that ExitFullscreen drops will_cause_resize and the IME calls become
// records.
class StandInHost : public CefBrowserHost {
public:
    explicit StandInHost(CefRefPtr<StandInBrowser> browser) : browser_(browser) {}
    CefRefPtr<CefBrowser> GetBrowser() override { return browser_.get(); }
    void CloseBrowser(bool force_close) override { browser_->Close(force_close); }
    void SetFocus(bool focus) override { browser_->SetFocus(focus); }
    void WasHidden(bool hidden) override { browser_->WasHidden(hidden); }
    void WasResized() override { browser_->WasResized(); }
    void Invalidate(cef_paint_element_type_t type) override { browser_->Invalidate(type); }
    void SendKeyEvent(const CefKeyEvent& event) override { browser_->SendKeyEvent(event); }
    void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp,
                             int clickCount) override {
        browser_->SendMouseClickEvent(event, type, mouseUp, clickCount);
    }
    void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) override {
        browser_->SendMouseMoveEvent(event, mouseLeave);
    }
    void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) override {
        browser_->SendMouseWheelEvent(event, deltaX, deltaY);
    }
    void SendFocusEvent(bool setFocus) override { browser_->SendFocusEvent(setFocus); }
    int GetWindowlessFrameRate() override { return browser_->FrameRate(); }
    void SetWindowlessFrameRate(int frame_rate) override { browser_->SetFrameRate(frame_rate); }
    double GetZoomLevel() override { return browser_->ZoomLevel(); }
    void SetZoomLevel(double zoomLevel) override { browser_->SetZoomLevel(zoomLevel); }
    void Find(const CefString& searchText, bool forward, bool matchCase, bool findNext) override {
        browser_->Find(searchText.ToString(), forward, matchCase, findNext);
    }
    void StopFinding(bool clearSelection) override { browser_->StopFinding(clearSelection); }
    void ExitFullscreen(bool will_cause_resize) override { browser_->ExitFullscreen(); }
    void ImeSetComposition(const CefString& text, int selectionStart, int selectionEnd) override {
        browser_->RecordIme("ImeSetComposition" + Field("text", text.ToString()) + Field("selection", selectionStart) +
                            Field("end", selectionEnd));
    }
    void ImeCommitText(const CefString& text) override { browser_->RecordIme("ImeCommitText" + Field("text", text.ToString())); }
    void ImeCancelComposition() override { browser_->RecordIme("ImeCancelComposition"); }

private:
    CefRefPtr<StandInBrowser> browser_;
    IMPLEMENT_REFCOUNTING(StandInHost);
};

// Open browsers by identifier (the engine's references), and creations waiting for release.
std::mutex RegistryMutex;
// Holds a strong reference from Start until CloseNow erases the entry. DriveBrowser and
// QueryBrowser reach only the browsers listed here.
std::map<int, CefRefPtr<StandInBrowser>> OpenBrowsers;
// Browsers built while HoldingCreations is set, with their start URLs, in creation order. They
// have identifiers but are not in OpenBrowsers until released and started.
std::vector<std::pair<CefRefPtr<StandInBrowser>, std::string>> HeldCreations;
bool HoldingCreations = false;
// Identifiers start at 1, rise by one for each browser built, popups included, and are never
// reused. A refused CreateBrowser takes none.
std::atomic<int> NextBrowserId{1};
std::atomic<int> RefusalsLeft{0};

CefRefPtr<StandInBrowser> FindBrowser(int id) {
    // Returns a copy of the strong reference, so the browser stays alive through the caller's use
    // even if it closes meanwhile.
    std::lock_guard<std::mutex> lock(RegistryMutex);
    auto found = OpenBrowsers.find(id);
    return found == OpenBrowsers.end() ? nullptr : found->second;
}

void StartCreation(HWND parent, CefRefPtr<CefClient> client, const std::string& url,
                   const CefBrowserSettings& settings, bool popup) {
    // The identifier is assigned here, before Start, so even a held creation that never starts has
    // one.
    CefRefPtr<StandInBrowser> browser = new StandInBrowser(NextBrowserId++, client, settings, popup, parent);
    std::lock_guard<std::mutex> lock(RegistryMutex);
    if (HoldingCreations)
        HeldCreations.emplace_back(browser, url);
    else
        PostTask([browser, url] { browser->Start(url); });
}

// StandInFrame, which needs the whole browser.
StandInFrame::StandInFrame(CefRefPtr<StandInBrowser> browser, bool main, const std::string& url)
    : browser_(browser), main_(main), url_(url) {}
// False from the moment the browser closes, for main frames and sub-frames alike.
bool StandInFrame::IsValid() { return !browser_->IsClosed(); }
void StandInFrame::LoadURL(const CefString& url) { browser_->LoadUrl(url.ToString(), main_); }
// The main frame reads the live current entry; a sub-frame keeps the URL it was made with.
CefString StandInFrame::GetURL() { return main_ ? browser_->CurrentUrl() : url_; }
// Browser 7 gives 700 for its main frame and 701 for any sub-frame, so all sub-frames of one
// browser share an identifier.
int64_t StandInFrame::GetIdentifier() { return int64_t(browser_->GetIdentifier()) * 100 + (main_ ? 0 : 1); }
CefRefPtr<CefBrowser> StandInFrame::GetBrowser() { return browser_.get(); }
void StandInFrame::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
    browser_->ExecuteScript(code.ToString(), script_url.ToString(), start_line, main_);
}

CefRefPtr<CefBrowserHost> StandInBrowser::GetHost() { return new StandInHost(this); }

void StandInBrowser::Start(const std::string& url) {
    {
        std::lock_guard<std::mutex> lock(RegistryMutex);
        // Registered first, so the browser can already be driven and queried when OnAfterCreated
        // reaches the client.
        OpenBrowsers[id_] = this;
    }
    // The client's allowed origins are read only here, so a later change on the client's side does
    // not reach this browser.
    if (client_) messageOrigins_ = page_messages::ParseAllowedOrigins(client_->GetPageMessageOrigins().ToString());
    if (auto life = Life()) life->OnAfterCreated(this);
    // The view size and pixel buffer exist before the first load and the first paint.
    AskViewRect();
    // An empty URL loads about:blank, so history has an entry after Start.
    Navigate(url.empty() ? "about:blank" : url);
    ScheduleTicks();
}

void StandInBrowser::CloseNow() {
    // The erase below may release the last reference held elsewhere; this local keeps the object
    // alive until the method returns.
    CefRefPtr<StandInBrowser> self(this);  // the registry's reference goes below
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second close returns here, so DoClose and OnBeforeClose come at most once per browser.
        if (closed_) return;
    }
    CefRefPtr<CefLifeSpanHandler> life = Life();
    // Windowless: there is no window whose close DoClose could take over.
    if (life) life->DoClose(this);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        loading_ = false;
    }
    // Bumping generation_ makes every queued ContinueLoad and FinishLoad of this browser return
    // early.
    ++generation_;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex);
        OpenBrowsers.erase(id_);
    }
    // OnBeforeClose comes after the registry erase. client_ is then dropped, so no handler is
    // reachable afterwards.
    if (life) life->OnBeforeClose(this);
    life = nullptr;
    client_ = nullptr;
}

void StandInBrowser::Navigate(const std::string& url) {
    if (IsClosed()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A new navigation drops the entries after the current one. With history [a, b, c] at
        // index 1, navigating to d gives [a, b, d] at index 2.
        if (!history_.empty()) history_.resize(index_ + 1);
        history_.push_back(url);
        index_ = history_.size() - 1;
    }
    BeginLoad(url, TT_EXPLICIT);
}

void StandInBrowser::StepHistory(int delta) {
    std::string url;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A step out of range, e.g. delta -1 at index 0, does nothing and fires no event.
        if (closed_ || (delta < 0 && index_ == 0) || (delta > 0 && index_ + 1 >= history_.size())) return;
        index_ += delta;
        url = history_[index_];
    }
    // History travel is reported as a link transition with the forward-back flag.
    BeginLoad(url, static_cast<cef_transition_type_t>(TT_LINK | TT_FORWARD_BACK_FLAG));
}

void StandInBrowser::ReloadNow() {
    std::string url = CurrentUrl();
    // Keeps history as it is and reloads the current entry with TT_RELOAD; an empty history does
    // nothing.
    if (!url.empty() && !IsClosed()) BeginLoad(url, TT_RELOAD);
}

void StandInBrowser::StopNow() {
    // A stop with no load running does nothing. Otherwise the generation bump cancels the pending
    // steps, and the client hears ERR_ABORTED before loading turns false.
    if (!IsLoading() || IsClosed()) return;
    ++generation_;
    heldGeneration_ = 0;
    std::string url = CurrentUrl();
    if (auto load = Load()) load->OnLoadError(this, GetMainFrame(), ERR_ABORTED, "net::ERR_ABORTED", url);
    LoadingStateChanged(false);
}

void StandInBrowser::BeginLoad(const std::string& url, cef_transition_type_t transition) {
    // Each load gets a new generation and clears any held one, so a load waiting for "finish" is
    // abandoned by the next load.
    uint64_t generation = ++generation_;
    heldGeneration_ = 0;
    LoadingStateChanged(true);
    CefRefPtr<CefFrame> main = GetMainFrame();
    if (auto display = Display()) display->OnAddressChange(this, main, url);
    if (auto load = Load()) load->OnLoadStart(this, main, transition);
    Progress(0.1);
    // The rest comes in later tasks, so the client sees the loading state, the address and
    // progress 0.1 before 0.5 and the end.
    Post([generation](StandInBrowser* b) { b->ContinueLoad(generation); });
}

void StandInBrowser::ContinueLoad(uint64_t generation) {
    if (generation != generation_ || IsClosed()) return;
    Progress(0.5);
    std::string hold;
    // A standin-hold parameter with any value but "0", an empty one included, parks the load at
    // 0.5 until the "finish" verb.
    if (QueryParam(CurrentUrl(), "standin-hold", hold) && hold != "0") {
        heldGeneration_ = generation;
        return;
    }
    Post([generation](StandInBrowser* b) { b->FinishLoad(generation); });
}

void StandInBrowser::FinishLoad(uint64_t generation) {
    if (generation != generation_ || IsClosed()) return;
    heldGeneration_ = 0;
    std::string url = CurrentUrl();
    std::string subFrame, error;
    // The sub-frame named by standin-subframe loads before the main frame ends, whether it ends in
    // error or not.
    if (QueryParam(url, "standin-subframe", subFrame)) SubFrameLoad(subFrame);
    CefRefPtr<CefFrame> main = GetMainFrame();
    // standin-error=N ends the load with OnLoadError carrying code N, or 0 if N is not a number.
    // The title, page colour and script fills then stay those of the previous document.
    if (QueryParam(url, "standin-error", error)) {
        if (auto load = Load())
            load->OnLoadError(this, main, static_cast<cef_errorcode_t>(std::atoi(error.c_str())), "net::ERR_FAILED", url);
    } else {
        std::string title = TitleFor(url);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            title_ = title;
        }
        if (auto display = Display()) display->OnTitleChange(this, title);
        // pageUrl_ changes only on success, and with it the page colour and the origin checked for
        // page messages.
        pageUrl_ = url;
        scriptFills_.clear();
        fullRepaint_ = true;
        Progress(1.0);
        if (auto load = Load()) load->OnLoadEnd(this, main, 200);
    }
    LoadingStateChanged(false);
}

void StandInBrowser::SubFrameLoad(const std::string& url) {
    if (IsClosed()) return;
    // A sub-frame load starts and ends at once, with no history, progress or painting.
    CefRefPtr<CefFrame> frame = new StandInFrame(this, false, url);
    if (auto display = Display()) display->OnAddressChange(this, frame, url);
    if (auto load = Load()) {
        load->OnLoadStart(this, frame, TT_AUTO_SUBFRAME);
        load->OnLoadEnd(this, frame, 200);
    }
}

void StandInBrowser::AskViewRect() {
    if (IsClosed()) return;
    CefRect rect;
    // Without a render handler, rect stays 0 × 0. Each side is clamped to 1..MaxViewSide: 0 × 0
    // gives 1 × 1, and 20000 × 500 gives 16384 × 500.
    if (auto render = Render()) render->GetViewRect(this, rect);
    int width = std::min(std::max(rect.width, 1), MaxViewSide);
    int height = std::min(std::max(rect.height, 1), MaxViewSide);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        viewWidth_ = width;
        viewHeight_ = height;
    }
    // A hidden browser keeps only the size, and Shown allocates the buffer from it later.
    // Otherwise the buffer is replaced by a zeroed one of the new size.
    if (Hidden())
        std::vector<uint32_t>().swap(pixels_);  // made when the page is shown
    else
        pixels_.assign(size_t(width) * size_t(height), 0);
    fullRepaint_ = true;
}

void StandInBrowser::Shown() {
    if (pixels_.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        pixels_.assign(size_t(viewWidth_) * size_t(viewHeight_), 0);
    }
    fullRepaint_ = true;
    ScheduleTicks();
}

void StandInBrowser::ScheduleTicks() {
    // A hidden or closed browser starts no tick loop.
    if (tickScheduled_ || Hidden() || IsClosed()) return;
    tickScheduled_ = true;
    Post([](StandInBrowser* b) { b->Tick(); });
}

void StandInBrowser::Tick() {
    // Cleared first, so a tick that stops for hidden or closed leaves ScheduleTicks free to start
    // a new loop later.
    tickScheduled_ = false;
    if (Hidden() || IsClosed()) return;
    PaintFrame();
    tickScheduled_ = true;
    CefRefPtr<StandInBrowser> self(this);
    // The delay is integer milliseconds: 30 frames per second gives 33 ms and 60 gives 16. The
    // clamped rate is at least 1, so the division is defined.
    PostDelayedTask([self] { self->Tick(); }, 1000u / unsigned(FrameRate()));
}

void StandInBrowser::PaintFrame() {
    CefRefPtr<CefRenderHandler> render = Render();
    // Nothing is painted without a render handler, or while hidden, when the buffer is empty.
    if (!render || pixels_.empty()) return;
    int width, height;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        width = viewWidth_;
        height = viewHeight_;
    }
    bool full = fullRepaint_;
    fullRepaint_ = false;
    std::vector<CefRect> rects;
    if (full) {
        // Until a load finishes, the settings' background colour shows with alpha forced opaque;
        // after that, each document URL has its own colour.
        uint32_t color = pageUrl_.empty() ? (settings_.background_color | 0xFF000000u) : PageColor(pageUrl_);
        std::fill(pixels_.begin(), pixels_.end(), color);
        for (const auto& fill : scriptFills_) {
            CefRect area = Intersect(fill.first, width, height);
            // Rows are width pixels apart, so pixel (x, y) sits at y × width + x. Fills are
            // clipped first and drawn in order, later ones over earlier ones.
            for (int y = area.y; y < area.y + area.height; ++y)
                std::fill_n(pixels_.begin() + size_t(y) * width + area.x, area.width, fill.second);
        }
        rects.emplace_back(0, 0, width, height);
    }
    ++frames_;
    // The second square is placed from the view's size: in a 100 × 80 view it sits at (76, 56). In
    // a small view a square may be clipped, or vanish and be skipped.
    const CefRect tickers[] = {CefRect(8, 8, TickerSize, TickerSize),
                               CefRect(width - 8 - TickerSize, height - 8 - TickerSize, TickerSize, TickerSize)};
    for (const CefRect& ticker : tickers) {
        CefRect area = Intersect(ticker, width, height);
        if (area.IsEmpty()) continue;
        for (int y = area.y; y < area.y + area.height; ++y)
            std::fill_n(pixels_.begin() + size_t(y) * width + area.x, area.width, StandInSquareColor(frames_));
        // A partial paint lists only the squares as dirty; in a view too small for either, OnPaint
        // gets an empty list.
        if (!full) rects.push_back(area);
    }
    render->OnPaint(this, PET_VIEW, CefRectList(rects.data(), rects.size()), pixels_.data(), width, height);
    // The popup widget is repainted after the view, on a full paint or after
    // Invalidate(PET_POPUP).
    if (popupShown_ && !popupRect_.IsEmpty() && (full || popupDirty_)) PaintPopup(render);
}

void StandInBrowser::PaintPopup(CefRefPtr<CefRenderHandler> render) {
    popupDirty_ = false;
    // Each paint makes a fresh buffer of one colour at the popup's size and reports it wholly
    // dirty.
    std::vector<uint32_t> widget(size_t(popupRect_.width) * size_t(popupRect_.height), StandInPopupColor);
    CefRect all(0, 0, popupRect_.width, popupRect_.height);
    render->OnPaint(this, PET_POPUP, CefRectList(&all, 1), widget.data(), popupRect_.width, popupRect_.height);
}

void StandInBrowser::ContextMenu(int x, int y) {
    if (IsClosed()) return;
    CefRefPtr<StandInMenuModel> model = new StandInMenuModel;
    // Starts with three items of its own. The handler may change the model, and the record gives
    // the count it leaves, separators included, which is 3 when there is no handler.
    model->AddItem(100, "Back");
    model->AddItem(101, "Forward");
    model->AddItem(102, "Reload");
    if (auto handler = client_ ? client_->GetContextMenuHandler() : nullptr)
        handler->OnBeforeContextMenu(this, GetMainFrame(), new StandInContextMenuParams(x, y), model.get());
    Record("ContextMenu" + Field("browser", id_) + Field("items", static_cast<long long>(model->GetCount())));
}

// A script can only draw here: every "standin-fill:X,Y,W,H,RRGGBB" in it fills that rectangle
// of the main frame's document, from the next paint until the next load.
void StandInBrowser::RunScript(const std::string& code, bool main) {
    // Scripts sent to sub-frames, or after close, draw nothing.
    if (!main || IsClosed()) return;
    const std::string directive = "standin-fill:";
    for (size_t at = code.find(directive); at != std::string::npos; at = code.find(directive, at + 1)) {
        CefRect rect;
        unsigned color = 0;
        // For "standin-fill:10,20,30,40,ff0000" this reads the rectangle (10, 20, 30, 40) and
        // colour 0xff0000, stored with alpha forced opaque. A directive that does not parse, or
        // has an empty rectangle, is skipped, and the search goes on from the next character.
        if (std::sscanf(code.c_str() + at + directive.size(), "%d,%d,%d,%d,%6x", &rect.x, &rect.y, &rect.width,
                        &rect.height, &color) != 5 || rect.IsEmpty())
            continue;
        scriptFills_.emplace_back(rect, 0xFF000000u | color);
        fullRepaint_ = true;
    }
}

// The document shown gets window.orvelane when the client allowed its origin.
bool StandInBrowser::PageHasMessages() const {
    // pageUrl_ is the last document loaded successfully, so during a load, or after a failed one,
    // the older page's origin decides.
    return page_messages::OriginAllowed(messageOrigins_, page_messages::OriginOf(pageUrl_));
}

// The page calls window.orvelane.send: raw is what its script hands the engine.
bool StandInBrowser::PageSend(const std::string& raw) {
    page_messages::PageMessage message;
    const char* refusal = nullptr;
    // Checks run in order: origin, then ParsePageMessage, then the rate. Admit runs only for a
    // message that parsed, so a malformed send never uses up the rate.
    if (!PageHasMessages())
        refusal = "origin";
    else if (page_messages::ParsePageMessage(raw, message, &refusal) && !messageRate_.Admit(GetTickCount()))
        refusal = "rate";
    Record("PageMessage" + Field("browser", id_) + Field("delivered", refusal == nullptr) +
           (refusal ? Field("refused", refusal) : std::string()));
    if (refusal) return false;
    if (client_) client_->OnPageMessage(this, message.name, message.payloadJson);
    return true;
}

bool StandInBrowser::Popup(cef_window_open_disposition_t disposition, const std::string& url, bool userGesture) {
    CefWindowInfo windowInfo;
    windowInfo.SetAsWindowless(parent_);
    // The popup starts with a copy of this browser's client and settings and a windowless window
    // on the same parent. OnBeforePopup may replace any of them or cancel.
    CefRefPtr<CefClient> client = client_;
    CefBrowserSettings settings = settings_;
    CefRefPtr<CefDictionaryValue> extraInfo;
    CefPopupFeatures features;
    bool noJavascriptAccess = false;
    bool cancelled = false;
    if (auto life = Life())
        cancelled = life->OnBeforePopup(this, GetMainFrame(), url, CefString(), disposition, userGesture, features, windowInfo,
                                        client, settings, extraInfo, &noJavascriptAccess);
    Record("PopupDecision" + Field("browser", id_) + Field("disposition", disposition) + Field("cancelled", cancelled));
    // A popup that goes ahead is built like one from CreateBrowser and obeys HoldCreations, but
    // RefusalsLeft does not apply. The verb succeeds either way.
    if (!cancelled && client) StartCreation(windowInfo.parent_window, client, url, settings, true);
    return true;
}

bool StandInBrowser::PopupWidget(const std::string& arguments) {
    CefRefPtr<CefRenderHandler> render = Render();
    if (!render) return false;
    std::istringstream in(arguments);
    std::string action;
    in >> action;
    // Hiding also clears the rectangle, so later full paints skip the popup.
    if (action == "hide") {
        popupShown_ = false;
        popupRect_ = CefRect();
        render->OnPopupShow(this, false);
        return true;
    }
    CefRect rect;
    // Anything but "hide" must be "show X Y W H"; otherwise the verb returns false and nothing
    // changes.
    if (action != "show" || !(in >> rect.x >> rect.y >> rect.width >> rect.height)) return false;
    popupShown_ = true;
    // The client hears the show before the size, then gets the first popup paint at once unless
    // the browser is hidden or the rectangle is empty.
    render->OnPopupShow(this, true);
    popupRect_ = rect;
    render->OnPopupSize(this, rect);
    if (!Hidden() && !popupRect_.IsEmpty()) PaintPopup(render);
    return true;
}

// "dialog <alert|confirm|prompt|leave|reload> <text>": the page's script opens a dialog. A
// client that takes it answers through the callback (record DialogAnswer); otherwise the
// record tells what the engine did by itself (DialogDefault).
bool StandInBrowser::Dialog(const std::string& arguments) {
    std::istringstream in(arguments);
    std::string type, text;
    if (!(in >> type)) return false;
    std::getline(in >> std::ws, text);
    // A literal backslash followed by n in the command becomes a line break, and at steps past
    // each inserted break.
    for (size_t at = 0; (at = text.find("\\n", at)) != std::string::npos; ++at) text.replace(at, 2, "\n");
    CefRefPtr<CefJSDialogHandler> dialogs = client_ ? client_->GetJSDialogHandler() : nullptr;
    CefRefPtr<CefJSDialogCallback> callback = new StandInDialogCallback(id_);
    bool handled = false, suppressed = false;
    // leave and reload open the before-unload dialog, with reload setting is_reload. Any other
    // type opens a script dialog, and unknown types are taken as alert.
    if (type == "leave" || type == "reload") {
        if (dialogs) handled = dialogs->OnBeforeUnloadDialog(this, text, type == "reload", callback);
    } else {
        cef_jsdialog_type_t kind = type == "confirm" ? JSDIALOGTYPE_CONFIRM
                                   : type == "prompt" ? JSDIALOGTYPE_PROMPT : JSDIALOGTYPE_ALERT;
        std::string origin;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The dialog's origin is the current history entry, which may be newer than the
            // document shown while a load runs.
            origin = history_.empty() ? std::string() : history_[index_];
        }
        // Prompts get "default" as their default text. The handler may set suppressed, which shows
        // only in the DialogDefault record.
        if (dialogs) handled = dialogs->OnJSDialog(this, origin, kind, text, "default", callback, suppressed);
    }
    if (!handled) Record("DialogDefault" + Field("browser", id_) + Field("suppressed", suppressed));
    return true;
}

bool StandInBrowser::Drive(const std::string& verb, const std::string& arguments) {
    // Verbs act only on open browsers; an unknown verb, or arguments that do not parse, give
    // false.
    if (IsClosed()) return false;
    CefRefPtr<CefDisplayHandler> display = Display();
    // "popup": the page asks after the user's click; "script-popup": by itself.
    if (verb == "popup" || verb == "script-popup") {
        std::istringstream in(arguments);
        int disposition = 0;
        std::string url;
        if (!(in >> disposition)) return false;
        std::getline(in >> std::ws, url);
        // The disposition is the engine's numeric value; the rest of the line, inner spaces
        // included, is the URL.
        return Popup(static_cast<cef_window_open_disposition_t>(disposition), url, verb == "popup");
    }
    if (verb == "status") {
        if (display) display->OnStatusMessage(this, arguments);
        return true;
    }
    if (verb == "tooltip") {
        CefString text(arguments);
        if (display) display->OnTooltip(this, text);
        return true;
    }
    if (verb == "cursor") {
        auto type = static_cast<cef_cursor_type_t>(std::atoi(arguments.c_str()));
        if (display) display->OnCursorChange(this, SystemCursor(type), type, CefCursorInfo());
        return true;
    }
    if (verb == "title") {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            title_ = arguments;
        }
        if (display) display->OnTitleChange(this, arguments);
        return true;
    }
    if (verb == "address") {
        if (display) display->OnAddressChange(this, GetMainFrame(), arguments);
        return true;
    }
    if (verb == "progress") {
        Progress(std::atof(arguments.c_str()));
        return true;
    }
    if (verb == "finish") {
        // Only a load parked by standin-hold can be finished; otherwise the verb returns false.
        if (heldGeneration_ == 0) return false;
        FinishLoad(heldGeneration_);
        return true;
    }
    if (verb == "subframe") {
        SubFrameLoad(arguments);
        return true;
    }
    if (verb == "popup-widget") return PopupWidget(arguments);
    if (verb == "dialog") return Dialog(arguments);
    if (verb == "fullscreen") {
        Fullscreen(arguments == "1");
        return true;
    }
    if (verb == "gone") {  // the page crashed: closed without the client asking
        CloseNow();
        return true;
    }
    if (verb == "dialog-closed") {
        if (auto dialogs = client_ ? client_->GetJSDialogHandler() : nullptr) dialogs->OnDialogClosed(this);
        return true;
    }
    if (verb == "page-send") return PageSend(arguments);
    if (verb == "paint") {
        // A forced paint is refused while hidden, since there is no buffer then.
        if (Hidden()) return false;
        PaintFrame();
        return true;
    }
    return false;
}

bool StandInBrowser::Query(const std::string& what, std::string& answer) {
    // Answers are read under mutex_. Booleans come as "0" or "1", zoom through std::to_string with
    // six decimals ("0.000000"), size as "WxH", and history as the index, a space and the entry
    // count.
    std::lock_guard<std::mutex> lock(mutex_);
    if (what == "url") answer = history_.empty() ? std::string() : history_[index_];
    else if (what == "title") answer = title_;
    else if (what == "hidden") answer = std::to_string(hidden_);
    else if (what == "focus") answer = std::to_string(focused_);
    else if (what == "loading") answer = std::to_string(loading_);
    else if (what == "frame-rate") answer = std::to_string(frameRate_);
    else if (what == "zoom") answer = std::to_string(zoomLevel_);
    else if (what == "size") answer = std::to_string(viewWidth_) + "x" + std::to_string(viewHeight_);
    else if (what == "history") answer = std::to_string(index_) + " " + std::to_string(history_.size());
    else if (what == "frames") answer = std::to_string(frames_);
    else if (what == "page-messages") answer = std::to_string(PageHasMessages());
    else return false;
    return true;
}

}  // namespace

bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const std::string& url,
                   const CefBrowserSettings& settings, bool extraInfo, bool requestContext) {
    // Every request is recorded, including those refused below.
    Record("CreateBrowser" + Field("windowless", windowInfo.windowless_rendering_enabled) +
           HexField("parent", reinterpret_cast<uintptr_t>(windowInfo.parent_window)) +
           Field("shared_texture", windowInfo.shared_texture_enabled) +
           Field("external_begin_frame", windowInfo.external_begin_frame_enabled) +
           Field("frame_rate", settings.windowless_frame_rate) +
           Field("javascript_close_windows", settings.javascript_close_windows) +
           Field("javascript_access_clipboard", settings.javascript_access_clipboard) +
           HexField("background_color", settings.background_color) + Field("extra_info", extraInfo) +
           Field("request_context", requestContext) + Field("url", url));
    // The stand-in draws windowless browsers only, for a client that can take their pixels.
    if (!UiThreadRunning() || !client || !windowInfo.windowless_rendering_enabled) return false;
    // Takes one refusal if any is left. On failure the compare-exchange reloads left and the loop
    // retries, so concurrent callers each take one and the count never drops below 0.
    for (int left = RefusalsLeft.load(); left > 0;)
        if (RefusalsLeft.compare_exchange_weak(left, left - 1)) return false;
    StartCreation(windowInfo.parent_window, client, url, settings, false);
    // true means the creation is queued; the browser cannot be driven until its Start task runs.
    return true;
}

// Replaces the count rather than adding to it; a negative count means none.
void RefuseCreations(int count) { RefusalsLeft = std::max(count, 0); }

void HoldCreations(bool hold) {
    std::vector<std::pair<CefRefPtr<StandInBrowser>, std::string>> released;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex);
        HoldingCreations = hold;
        // Releasing takes every held creation at once. Their Start tasks are posted outside the
        // lock, in creation order.
        if (!hold) released.swap(HeldCreations);
    }
    for (auto& creation : released) {
        CefRefPtr<StandInBrowser> browser = creation.first;
        std::string url = creation.second;
        PostTask([browser, url] { browser->Start(url); });
    }
}

bool DriveBrowser(const std::string& verb, int browserId, const std::string& arguments) {
    CefRefPtr<StandInBrowser> browser = FindBrowser(browserId);
    return browser && browser->Drive(verb, arguments);
}

bool QueryBrowser(const std::string& what, int browserId, std::string& answer) {
    CefRefPtr<StandInBrowser> browser = FindBrowser(browserId);
    return browser && browser->Query(what, answer);
}

size_t OpenBrowserCount() {
    std::lock_guard<std::mutex> lock(RegistryMutex);
    return OpenBrowsers.size();
}

void CloseAllBrowsers() {
    std::vector<CefRefPtr<StandInBrowser>> open;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex);
        // Closing happens outside RegistryMutex, because CloseNow erases its own entry under that
        // same lock. Held creations are dropped and never start.
        for (auto& entry : OpenBrowsers) open.push_back(entry.second);
        HeldCreations.clear();
    }
    for (auto& browser : open) browser->CloseNow();
}

void ResetBrowsers() {
    // Clears only holding and refusals: open browsers stay open, and identifiers keep counting.
    std::lock_guard<std::mutex> lock(RegistryMutex);
    HoldingCreations = false;
    HeldCreations.clear();
    RefusalsLeft = 0;
}

uint32_t PageColor(const std::string& url) {
    uint32_t hash = 2166136261u;  // FNV-1a
    // Each byte of the URL is mixed into the hash, and its low 24 bits become the RGB with alpha
    // forced opaque. Equal URLs always paint the same colour.
    for (unsigned char c : url) hash = (hash ^ c) * 16777619u;
    return 0xFF000000u | (hash & 0xFFFFFFu);
}

}  // namespace standin
