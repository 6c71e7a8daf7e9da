#pragma once
// One page target of the browser the engine drives, seen as a CefBrowser, and its CefFrame and
// CefBrowserHost. Private to the DevTools browser's files; each concern lives in a file of its own:
//   devtools_browser.cpp    the registry of browsers and the routing of events to them
//   browser_life.cpp        session and target life: create, attach, close
//   browser_screencast.cpp  screencast and frames: view size, frames, painting
//   browser_navigation.cpp  navigation, history and page state: loads, progress, titles, pop-ups
//   browser_input.cpp       input and focus
//   browser_messages.cpp    scripts the client runs in the page, and the page's messages
//   browser_frames.cpp      the engine's world in every frame: reports, lists and pastes
#include <jansson.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devtools_browser.h"
#include "frame_pipeline.h"
#include "page_messages.h"

namespace devtools {

class DevToolsBrowser;
using BrowserRef = CefRefPtr<DevToolsBrowser>;

// The binding of the engine's fullscreen watch (browser_find.cpp), in its world only.
constexpr char FullscreenBindingName[] = "orvelaneFullscreen";

std::string StringMember(json_t* object, const char* name);
// A frame's identifier as the engine interface counts it: stable for the frame's protocol id.
int64_t FrameIdentifier(const std::string& frameId);
// What every page is told when it is attached (any thread).
PageDefaults CurrentPageDefaults();

// The registry of browsers (devtools_browser.cpp), UI thread only except NewBrowser, which posts.
BrowserRef NewBrowser(CefRefPtr<CefClient> client, const CefBrowserSettings& settings, bool popup,
                      const std::string& url);
void ForgetBrowser(int id);

class DevToolsFrame : public CefFrame {
public:
    DevToolsFrame(BrowserRef browser, const std::string& frameId, bool main, const std::string& url)
        : browser_(browser), frameId_(frameId), main_(main), url_(url) {}
    bool IsValid() override;
    void LoadURL(const CefString& url) override;
    CefString GetURL() override;
    CefString GetName() override { return CefString(); }
    bool IsMain() override { return main_; }
    int64_t GetIdentifier() override { return FrameIdentifier(frameId_); }
    CefRefPtr<CefBrowser> GetBrowser() override;
    void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;

private:
    BrowserRef browser_;
    std::string frameId_;
    bool main_;
    std::string url_;  // sub-frames: the address when the frame was reported
    IMPLEMENT_REFCOUNTING(DevToolsFrame);
};

class DevToolsHost : public CefBrowserHost {
public:
    explicit DevToolsHost(BrowserRef browser) : browser_(browser) {}
    CefRefPtr<CefBrowser> GetBrowser() override;
    void CloseBrowser(bool force_close) override;
    void SetFocus(bool focus) override;
    void WasHidden(bool hidden) override;
    void WasResized() override;
    void Invalidate(cef_paint_element_type_t type) override;
    void SendKeyEvent(const CefKeyEvent& event) override;
    void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp,
                             int clickCount) override;
    void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) override;
    void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) override;
    void SendFocusEvent(bool setFocus) override;
    int GetWindowlessFrameRate() override;
    void SetWindowlessFrameRate(int frame_rate) override;
    double GetZoomLevel() override;
    void SetZoomLevel(double zoomLevel) override;
    void Find(const CefString& searchText, bool forward, bool matchCase, bool findNext) override;
    void StopFinding(bool clearSelection) override;
    void ExitFullscreen(bool will_cause_resize) override;
    void ImeSetComposition(const CefString& text, int selectionStart, int selectionEnd) override;
    void ImeCommitText(const CefString& text) override;
    void ImeCancelComposition() override;

private:
    BrowserRef browser_;
    IMPLEMENT_REFCOUNTING(DevToolsHost);
};

// One page target. Calls from other threads post their work to the UI thread; what queries
// answer from other threads sits under mutex_. Everything else is the UI thread's.
class DevToolsBrowser : public CefBrowser {
public:
    DevToolsBrowser(CefRefPtr<CefClient> client, const CefBrowserSettings& settings, bool popup);

    // CefBrowser, from any thread.
    CefRefPtr<CefBrowserHost> GetHost() override { return new DevToolsHost(this); }
    bool CanGoBack() override;
    bool CanGoForward() override;
    void GoBack() override;
    void GoForward() override;
    bool IsLoading() override;
    void Reload() override;
    void ReloadIgnoreCache() override;
    void StopLoad() override;
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
    bool IsPopup() override { return popup_; }
    CefRefPtr<CefFrame> GetMainFrame() override;

    std::string Url();
    bool Closed();
    int FrameRate() const { return frameRate_.load(); }
    void SetFrameRate(int rate) { frameRate_ = rate <= 0 ? 30 : (rate > 60 ? 60 : rate); }

    // Host operations, from any thread: each hands its work to the UI thread and returns.
    void Navigate(const std::string& url, const std::string& frameId);
    void Close();
    void SetHidden(bool hidden);
    void SetFocused(bool focused);
    void Resized();
    void Repaint();
    // The zoom level (CefBrowserHost); the scale it stands for, within 25 % to 500 %.
    double ZoomLevel();
    void SetZoom(double level);
    double ZoomScale();
    // Runs a script in the page's main world: the main frame's (main) or the frame's.
    void ExecuteScript(const std::string& code, const std::string& scriptUrl, int startLine, bool main,
                       const std::string& frameId);
    // Input goes out from the caller's thread once the page is attached, so that it never
    // waits behind frames the UI thread is decoding; the caller's order is kept.
    void SendInput(const char* method, json_t* params);
    CefMouseEvent ToPage(const CefMouseEvent& event);
    // The player pressed a button or a key in this page within the last ActivationMs and no
    // window was opened for it yet: true once per such input. Any thread.
    bool TakeActivation();
    static constexpr DWORD ActivationMs = 5000;  // as long as browsers let a click count

    // The clipboard keys (browser_input.cpp), from the caller's thread. A paste reads the
    // Windows clipboard on a thread of its own and gives its text to the focused frame's
    // document (a paste event, then the text at the caret); input sent meanwhile waits behind
    // it, in order, for PasteAnswerMs at most. A copy or cut key lets the next copy report of
    // the engine's world in the focused frame (within CopyReportMs) put its text on the
    // Windows clipboard.
    void Paste();
    void AllowCopyReport();
    static constexpr DWORD CopyReportMs = 2000;
    static constexpr unsigned PasteAnswerMs = 2000;  // then the text is typed and the input goes on
    static constexpr size_t MaxHeldInput = 512;  // events held behind a paste or a dialog; more are dropped

    // Find in page (browser_find.cpp), from any thread.
    void Find(const std::string& text, bool forward, bool matchCase, bool findNext);
    void StopFinding(bool clearSelection);
    void ExitFullscreen();

    // The player's answer to the page's dialog `serial` (any thread); a later dialog, or a
    // second answer, is left alone.
    void AnswerDialog(unsigned serial, bool accept, const std::string& promptText);

    // UI thread.
    void Create(const std::string& url);
    // The page's session or one of its frames' (UI thread).
    bool HasSession(const std::string& sessionId) const {
        return !sessionId.empty() && (sessionId_ == sessionId || frameSessions_.count(sessionId) != 0);
    }
    bool HasTarget(const std::string& targetId);
    // An event of the page's session or of one of its frames'.
    void OnPageEvent(const std::string& method, json_t* params, const std::string& session);
    void SetTitle(const std::string& title);
    void FinishClose();
    void CloseForShutdown();

private:
    void Post(const std::function<void(DevToolsBrowser*)>& work);

    CefRefPtr<CefDisplayHandler> Display() { return client_ ? client_->GetDisplayHandler() : nullptr; }
    CefRefPtr<CefLoadHandler> Load() { return client_ ? client_->GetLoadHandler() : nullptr; }
    CefRefPtr<CefLifeSpanHandler> LifeSpan() { return client_ ? client_->GetLifeSpanHandler() : nullptr; }
    CefRefPtr<CefRenderHandler> Render() { return client_ ? client_->GetRenderHandler() : nullptr; }
    CefRefPtr<CefJSDialogHandler> Dialogs() { return client_ ? client_->GetJSDialogHandler() : nullptr; }

    // Clipboard (browser_input.cpp).
    void Deliver(const std::string& method, json_t* params, const std::string& session);
    void Hold(const std::string& method, json_t* params);
    void ReadForPaste();
    void FinishPaste(const std::string& text);
    void ReleaseHeldInput();
    void SetDialogShown(bool shown);
    void OnCopyReport(const char* payload);

    // The engine's world in every frame (browser_frames.cpp), UI thread. Worlds are known by
    // their session and context id; a report counts only from one of them.
    using World = std::pair<std::string, int64_t>;  // session, execution context id
    // Frames of other sites run in targets of their own, attached as sessions of the page's
    // (at most MaxFrameSessions) and given the same world; each session ends with its frame.
    static constexpr size_t MaxFrameSessions = 32;
    void ServeFrames(const std::string& session);
    void OnFrameAttached(json_t* params, const std::string& parentSession);
    void OnFrameDetached(const std::string& session);
    void SetUpEngineWorld(const std::string& session, bool existingDocuments);
    void NoteEngineWorld(const std::string& session, json_t* context);
    void ForgetEngineWorld(const std::string& session, int64_t contextId);
    void ForgetEngineWorlds(const std::string& session);
    // The frame whose engine world called a binding, or null when no engine world did.
    const std::string* BindingFrame(const std::string& session, json_t* bindingParams) const;
    bool AcceptPointerReport(const World& world, bool leaving);
    void CloseLists();
    void PasteInFocusedFrame(const std::string& text);
    void PasteInWorld(unsigned serial, const World& world);
    void PasteTimedOut(unsigned serial);
    void EndPaste(unsigned serial, bool typeText, bool timedOut);

    // Session and target life (browser_life.cpp).
    void SendToPage(const char* method, json_t* params);
    void Abandon(const std::string& reason);
    void Attached(const std::string& sessionId);
    void CloseNow();

    // Screencast and frames (browser_screencast.cpp).
    void ApplyViewSize(bool tellPage);
    void SendDeviceMetrics();
    void UpdateScreencast();
    void DropFrames();
    void StartScreencast();  // again, in the running screencast's format
    void StartScreencastAs(bool lossless, bool running);
    void SendScreencastStart(bool running);
    unsigned FramesArrived();
    void WatchFirstFrame(unsigned start, int retriesLeft);
    void OnScreencastFrame(json_t* params);
    void ShowFrame(const char* data);
    void TakeFrames();
    void Show(FrameUpdate&& update);
    void ChooseFormat();
    void CheckRest();
    void PaintWholeFrame();
    void Paint(const std::vector<CefRect>& rects);

    // Navigation, history and page state (browser_navigation.cpp).
    bool IsMainFrame(const std::string& frameId) const { return frameId == targetId_; }
    void OnFrameStartedLoading(const std::string& frameId);
    void OnFrameNavigated(json_t* params);
    void AskFrameTree();
    void AskTitle();
    void OnSameDocument(const std::string& frameId, const std::string& url);
    void OnFrameStoppedLoading(const std::string& frameId);
    void OnLifecycle(const std::string& name);
    void OnResponse(json_t* params);
    void CountRequest(int started, int done);
    void SetProgress(double progress);
    void ReportLoadingState();
    void ReadHistory(json_t* result, std::vector<int>* ids, int* index) const;
    void RefreshHistory();
    void StepHistory(int step);
    void OnBinding(json_t* params, const std::string& session);
    void OnWindowOpen(json_t* params);
    void OpenElsewhere(const std::string& url, cef_window_open_disposition_t disposition, bool browserGesture);
    void OnDialog(json_t* params);
    void OnDialogClosed();
    void QuietenDialogs(const std::string& dialogUrl);
    void OnContextCreated(json_t* params, const std::string& session);
    void OnContextDestroyed(json_t* params, const std::string& session);

    // Fullscreen (browser_find.cpp, with the engine's other worlds).
    void WatchFullscreen();
    void OnFullscreenReport(json_t* bindingParams);
    void LeaveFullscreen();
    // Find in page (browser_find.cpp).
    void RunFind(int identifier);
    void ForgetFindWorld();

    // Scripts and page messages (browser_messages.cpp).
    void AskMessageOrigins();
    void SetUpPageMessages();
    void RunScript(const std::string& code, const std::string& scriptUrl, int startLine, bool main,
                   const std::string& frameId);
    void NoteContext(json_t* context);
    void ForgetContext(int64_t contextId);
    void ForgetAllContexts();
    void OnPageMessage(json_t* bindingParams);

    const int id_;
    CefRefPtr<CefClient> client_;
    const bool popup_;
    const cef_color_t background_;
    std::atomic<int> frameRate_{30};

    std::mutex mutex_;
    std::string targetId_;
    std::string url_;
    std::string inputSession_;  // the page's session, for input from other threads
    bool loading_ = false;
    bool hidden_ = false;
    bool focused_ = false;
    bool closed_ = false;
    double zoomLevel_ = 0;
    int historyIndex_ = -1;
    std::vector<int> historyIds_;
    DWORD activationTick_ = 0;   // when the player last pressed a button or key in the page
    bool activationUnused_ = false;  // and no window was opened for it yet
    bool holdingInput_ = false;      // a paste is under way, or held input is being sent
    bool dialogShown_ = false;       // the page has a dialog open: the browser drops input meanwhile
    std::vector<std::pair<std::string, json_t*>> heldInput_;  // behind them; "" marks another paste
    DWORD copyKeyTick_ = 0;          // when the player last pressed a copy or cut key
    bool copyReportAllowed_ = false;  // and no copy report was taken for it yet

    // UI thread.
    std::string initialUrl_;
    std::string sessionId_;
    std::string title_;
    bool created_ = false;
    bool closing_ = false;
    bool closeRequested_ = false;
    bool screencasting_ = false;
    unsigned screencastStarts_ = 0;  // UI thread only, as all below
    unsigned arrivalsAtStart_ = 0;   // frames that had arrived when the screencast last started
    unsigned losslessAtStart_ = 0;   // lossless ones among them
    unsigned uiThreadArrivals_ = 0;  // frames decoded on the UI thread (no frame worker)
    bool lossless_ = true;           // the running screencast sends PNG frames
    bool restCheckPosted_ = false;
    uint64_t restSwitchMs_ = 0;  // when the screencast last went lossless for a resting page
    unsigned restShift_ = 0;     // rest waits 2^restShift_ times longer (frame_pipeline.h)
    static constexpr unsigned FirstFrameWaitMs = 750;
    static constexpr int FirstFrameRetries = 4;
    static constexpr int JpegQuality = 85;
    std::string findText_;       // the search, and where it is
    bool findMatchCase_ = false;
    int findWanted_ = 0;
    int findIndex_ = 0;
    int findCount_ = 0;
    int findIdentifier_ = 0;
    int64_t findContext_ = 0;    // the find script's world in the current document
    bool fullscreen_ = false;    // the page is in fullscreen, as last reported
    unsigned dialogSerial_ = 0;  // the page's dialogs so far
    bool dialogOpen_ = false;    // the last of them waits for its answer
    bool loadEndSent_ = false;
    bool titleReported_ = false;
    bool navigated_ = false;  // the current load's commit was reported  // by the script, for the current document
    int viewWidth_ = 0;
    int viewHeight_ = 0;
    int requestsStarted_ = 0;
    int requestsDone_ = 0;
    int httpStatus_ = 0;
    double progress_ = -1;
    std::shared_ptr<FrameStream> frames_;  // the frame worker's stream while shown
    FrameImage lastFrame_;
    std::vector<uint32_t> zoomedPixels_;  // the last frame stretched to the view (a zoomed page)
    std::set<std::string> frameSessions_;   // the sessions of the page's frames of other sites
    std::map<World, std::string> engineWorlds_;  // the engine's world in each frame, by frame id
    World pointerWorld_;  // the world that last reported what is under the pointer
    unsigned pasteSerial_ = 0;  // the pastes so far; the last one is open until it ends
    bool pasteOpen_ = false;
    std::string pasteText_;
    bool pasteAsked_ = false;  // the open paste's text went to a world, which has not answered
    World pasteWorld_;
    std::vector<std::string> messageOrigins_;  // the client's allow-list for page messages
    std::map<int64_t, std::string> messageContexts_;  // the main frame's page contexts and their origins
    std::map<std::string, int64_t> frameContexts_;    // each frame's page context, for scripts
    page_messages::MessageRate messageRate_;
    std::vector<std::pair<std::string, json_t*>> waiting_;  // commands and their parameters

    IMPLEMENT_REFCOUNTING(DevToolsBrowser);
};

}  // namespace devtools
