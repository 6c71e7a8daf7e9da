// Session and target life of a page target: creating its target, attaching a session to it,
// the set-up every page gets, and closing. The UI thread's, except Close and Closed, which
// any thread may call (Close posts its work; Closed reads under the browser's mutex).
#include <atomic>

#include "browser_target.h"
#include "engine_core.h"
#include "page_script.h"
#include "ui_thread.h"

namespace devtools {
namespace {

std::atomic<int> LastBrowserId{0};

}  // namespace

DevToolsBrowser::DevToolsBrowser(CefRefPtr<CefClient> client, const CefBrowserSettings& settings, bool popup)
    : id_(++LastBrowserId), client_(client), popup_(popup), background_(settings.background_color) {
    int rate = settings.windowless_frame_rate;
    frameRate_ = rate <= 0 ? 30 : (rate > 60 ? 60 : rate);
}

bool DevToolsBrowser::Closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

void DevToolsBrowser::Close() { Post([](DevToolsBrowser* b) { b->CloseNow(); }); }

void DevToolsBrowser::Create(const std::string& url) {
    initialUrl_ = url;
    AskMessageOrigins();
    ApplyViewSize(false);
    // The size comes with the device metrics once attached: the browser takes a size here
    // only for a new window.
    BrowserRef self(this);
    CreatePageTarget([self](json_t* result, json_t*) {
        std::string targetId = StringMember(result, "targetId");
        if (targetId.empty()) return self->Abandon("the browser created no page");
        // Closed while the page was being made (shutdown, a dead connection): no page may outlive it.
        if (self->closed_) {
            return CloseTarget(targetId);
        }
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->targetId_ = targetId;
        }
        SendCommand("Target.attachToTarget", json_pack("{s:s, s:b}", "targetId", targetId.c_str(), "flatten", 1), "",
                    [self](json_t* attached, json_t*) { self->Attached(StringMember(attached, "sessionId")); });
    });
}

bool DevToolsBrowser::HasTarget(const std::string& targetId) {
    std::lock_guard<std::mutex> lock(mutex_);
    return !targetId_.empty() && targetId_ == targetId;
}

void DevToolsBrowser::OnPageEvent(const std::string& method, json_t* params, const std::string& session) {
    if (closed_) return;
    if (method == "Target.attachedToTarget") return OnFrameAttached(params, session);
    if (method == "Target.detachedFromTarget") return OnFrameDetached(StringMember(params, "sessionId"));
    if (method == "Runtime.bindingCalled") return OnBinding(params, session);
    if (method == "Runtime.executionContextCreated") return OnContextCreated(params, session);
    if (method == "Runtime.executionContextDestroyed") return OnContextDestroyed(params, session);
    if (method == "Runtime.executionContextsCleared") {
        ForgetEngineWorlds(session);
        if (session != sessionId_) return;
        ForgetAllContexts();
        return ForgetFindWorld();
    }
    // A window that a frame of another site opened is reported on the frame's session.
    if (method == "Page.windowOpen") return OnWindowOpen(params);
    // A frame's session serves the engine's world in its frames, nothing else.
    if (session != sessionId_) return;
    if (method == "Page.screencastFrame") return OnScreencastFrame(params);
    if (method == "Page.frameStartedLoading") return OnFrameStartedLoading(StringMember(params, "frameId"));
    if (method == "Page.frameNavigated") return OnFrameNavigated(params);
    if (method == "Page.navigatedWithinDocument")
        return OnSameDocument(StringMember(params, "frameId"), StringMember(params, "url"));
    if (method == "Page.loadEventFired") return SetProgress(1.0);
    if (method == "Page.frameStoppedLoading") return OnFrameStoppedLoading(StringMember(params, "frameId"));
    if (method == "Page.lifecycleEvent") return OnLifecycle(StringMember(params, "name"));
    if (method == "Network.requestWillBeSent") return CountRequest(1, 0);
    if (method == "Network.loadingFinished" || method == "Network.loadingFailed") return CountRequest(0, 1);
    if (method == "Network.responseReceived") return OnResponse(params);
    if (method == "Page.javascriptDialogOpening") return OnDialog(params);
    if (method == "Page.javascriptDialogClosed") return OnDialogClosed();
}

// The target ended, by our close or by the browser: the browser's last callback.
void DevToolsBrowser::FinishClose() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        closed_ = true;
    }
    BrowserRef self(this);
    ForgetBrowser(id_);
    if (created_)
        if (auto lifeSpan = LifeSpan()) lifeSpan->OnBeforeClose(this);
    // Nothing of the client's is kept beyond its last callback.
    client_ = nullptr;
    DropFrames();
    for (auto& command : waiting_) json_decref(command.second);
    waiting_.clear();
    sessionId_.clear();
    frameSessions_.clear();
    engineWorlds_.clear();
}

// Shutdown: the target goes with the browser's session, whatever answers.
void DevToolsBrowser::CloseForShutdown() {
    if (!targetId_.empty()) CloseTarget(targetId_);
    else EngineLog("browser " + std::to_string(id_) + ": shut down before the browser made its page");
    FinishClose();
}

void DevToolsBrowser::Post(const std::function<void(DevToolsBrowser*)>& work) {
    BrowserRef self(this);
    engine_ui::PostTask([self, work] {
        if (!self->closed_) work(self.get());
    });
}

// Commands of a page before its session exists wait for it.
void DevToolsBrowser::SendToPage(const char* method, json_t* params) {
    if (sessionId_.empty()) {
        waiting_.push_back({method, params});
        return;
    }
    SendCommand(method, params, sessionId_);
}

void DevToolsBrowser::Abandon(const std::string& reason) {
    EngineLog("browser " + std::to_string(id_) + ": " + reason);
    FinishClose();
}

void DevToolsBrowser::Attached(const std::string& sessionId) {
    if (sessionId.empty()) return Abandon("could not attach to its page");
    sessionId_ = sessionId;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inputSession_ = sessionId;
    }
    SendToPage("Page.enable", nullptr);
    SendToPage("Page.setLifecycleEventsEnabled", json_pack("{s:b}", "enabled", 1));
    SendToPage("Runtime.enable", nullptr);
    SendToPage("Network.enable", nullptr);
    SetUpEngineWorld(sessionId_, false);
    ServeFrames(sessionId_);
    WatchFullscreen();
    SetUpPageMessages();
    SendDeviceMetrics();
    PageDefaults defaults = CurrentPageDefaults();
    if (!defaults.userAgent.empty())
        SendToPage("Emulation.setUserAgentOverride", json_pack("{s:s, s:s}", "userAgent", defaults.userAgent.c_str(),
                                                               "acceptLanguage", defaults.acceptLanguage.c_str()));
    if ((background_ >> 24) != 0 && background_ != 0xFFFFFFFFu) {
        json_t* color = json_pack("{s:i, s:i, s:i, s:f}", "r", (background_ >> 16) & 0xFF, "g",
                                  (background_ >> 8) & 0xFF, "b", background_ & 0xFF, "a", (background_ >> 24) / 255.0);
        SendToPage("Emulation.setDefaultBackgroundColorOverride", json_pack("{s:o}", "color", color));
    }
    created_ = true;
    if (auto lifeSpan = LifeSpan()) lifeSpan->OnAfterCreated(this);
    if (closed_) return;
    auto waiting = std::move(waiting_);
    for (auto& command : waiting) SendToPage(command.first.c_str(), command.second);
    if (closeRequested_) return CloseNow();
    UpdateScreencast();
    if (initialUrl_.empty() || initialUrl_ == "about:blank") return;
    // The first page loads once the set-up above is done (answers come in order), so that
    // the new document's renderer starts with the script and every domain in place.
    BrowserRef self(this);
    SendCommand("Runtime.runIfWaitingForDebugger", nullptr, sessionId_, [self](json_t*, json_t*) {
        if (!self->closed_) self->SendToPage("Page.navigate", json_pack("{s:s}", "url", self->initialUrl_.c_str()));
    });
}

void DevToolsBrowser::CloseNow() {
    if (!created_) {
        closeRequested_ = true;  // done once the page is attached
        return;
    }
    if (closing_) return;
    closing_ = true;
    if (auto lifeSpan = LifeSpan()) lifeSpan->DoClose(this);
    BrowserRef self(this);
    CloseTarget(targetId_, [self](json_t*, json_t* error) {
        if (error) self->FinishClose();  // already gone: no event will come
    });
}

bool DevToolsFrame::IsValid() { return !browser_->Closed(); }
CefRefPtr<CefBrowser> DevToolsFrame::GetBrowser() { return browser_.get(); }

CefRefPtr<CefBrowser> DevToolsHost::GetBrowser() { return browser_.get(); }
void DevToolsHost::CloseBrowser(bool) { browser_->Close(); }

}  // namespace devtools
