#include "devtools_browser.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "engine_core.h"
#include "frame_diff.h"
#include "image_decoder.h"
#include "input_events.h"
#include "page_script.h"
#include "ui_thread.h"

namespace devtools {
namespace {

const int DefaultViewWidth = 800;
const int DefaultViewHeight = 600;
const int MaxViewSide = 16384;

std::atomic<int> LastBrowserId{0};

std::mutex DefaultsMutex;
PageDefaults Defaults;

PageDefaults CurrentPageDefaults() {
    std::lock_guard<std::mutex> lock(DefaultsMutex);
    return Defaults;
}

std::string StringMember(json_t* object, const char* name) {
    const char* value = json_string_value(json_object_get(object, name));
    return value ? value : "";
}

// A frame's identifier as the engine interface counts it: stable for the frame's protocol id.
int64_t FrameIdentifier(const std::string& frameId) {
    int64_t hash = 1469598103934665603LL;
    for (unsigned char c : frameId) hash = (hash ^ c) * 1099511628211LL;
    return hash == 0 ? 1 : (hash & 0x7FFFFFFFFFFFFFFFLL);
}

class DevToolsBrowser;
using BrowserRef = CefRefPtr<DevToolsBrowser>;

// Every browser that exists, by id; UI thread only.
std::map<int, BrowserRef> Browsers;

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

private:
    BrowserRef browser_;
    IMPLEMENT_REFCOUNTING(DevToolsHost);
};

// One page target. Calls from other threads post their work to the UI thread; what queries
// answer from other threads sits under mutex_. Everything else is the UI thread's.
class DevToolsBrowser : public CefBrowser {
public:
    DevToolsBrowser(CefRefPtr<CefClient> client, const CefBrowserSettings& settings, bool popup)
        : id_(++LastBrowserId), client_(client), popup_(popup), background_(settings.background_color) {
        int rate = settings.windowless_frame_rate;
        frameRate_ = rate <= 0 ? 30 : (rate > 60 ? 60 : rate);
    }

    // CefBrowser, from any thread.
    CefRefPtr<CefBrowserHost> GetHost() override { return new DevToolsHost(this); }
    bool CanGoBack() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return historyIndex_ > 0;
    }
    bool CanGoForward() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return historyIndex_ + 1 < static_cast<int>(historyIds_.size());
    }
    void GoBack() override { Post([](DevToolsBrowser* b) { b->StepHistory(-1); }); }
    void GoForward() override { Post([](DevToolsBrowser* b) { b->StepHistory(1); }); }
    bool IsLoading() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return loading_;
    }
    void Reload() override { Post([](DevToolsBrowser* b) { b->SendToPage("Page.reload", json_object()); }); }
    void ReloadIgnoreCache() override {
        Post([](DevToolsBrowser* b) { b->SendToPage("Page.reload", json_pack("{s:b}", "ignoreCache", 1)); });
    }
    void StopLoad() override { Post([](DevToolsBrowser* b) { b->SendToPage("Page.stopLoading", nullptr); }); }
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
    bool IsPopup() override { return popup_; }
    CefRefPtr<CefFrame> GetMainFrame() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return new DevToolsFrame(this, targetId_, true, std::string());
    }

    std::string Url() {
        std::lock_guard<std::mutex> lock(mutex_);
        return url_;
    }
    bool Closed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }
    int FrameRate() const { return frameRate_.load(); }
    void SetFrameRate(int rate) { frameRate_ = rate <= 0 ? 30 : (rate > 60 ? 60 : rate); }

    // Host operations, from any thread: each hands its work to the UI thread and returns.
    void Navigate(const std::string& url, const std::string& frameId) {
        Post([url, frameId](DevToolsBrowser* b) {
            json_t* params = json_pack("{s:s}", "url", url.c_str());
            if (!frameId.empty() && frameId != b->targetId_) json_object_set_new(params, "frameId", json_string(frameId.c_str()));
            b->SendToPage("Page.navigate", params);
        });
    }
    void Close() { Post([](DevToolsBrowser* b) { b->CloseNow(); }); }
    void SetHidden(bool hidden) {
        {
            // Called every frame for the active page: only a change costs anything.
            std::lock_guard<std::mutex> lock(mutex_);
            if (hidden_ == hidden) return;
            hidden_ = hidden;
        }
        Post([](DevToolsBrowser* b) { b->UpdateScreencast(); });
    }
    void SetFocused(bool focused) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (focused_ == focused) return;
            focused_ = focused;
        }
        Post([focused](DevToolsBrowser* b) {
            b->SendToPage("Emulation.setFocusEmulationEnabled", json_pack("{s:b}", "enabled", focused ? 1 : 0));
        });
    }
    void Resized() { Post([](DevToolsBrowser* b) { b->ApplyViewSize(true); }); }
    void Repaint() { Post([](DevToolsBrowser* b) { b->PaintWholeFrame(); }); }
    // Input goes out from the caller's thread once the page is attached, so that it never
    // waits behind frames the UI thread is decoding; the caller's order is kept.
    void SendInput(const char* method, json_t* params) {
        if (!params) return;
        std::string session;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            session = closed_ ? std::string() : inputSession_;
        }
        if (!session.empty()) return SendCommand(method, params, session);
        Post([method, params](DevToolsBrowser* b) { b->SendToPage(method, params); });
    }

    // UI thread.
    void Create(const std::string& url) {
        initialUrl_ = url;
        ApplyViewSize(false);
        // The size comes with the device metrics once attached: the browser takes a size here
        // only for a new window.
        json_t* params = json_pack("{s:s}", "url", "about:blank");
        BrowserRef self(this);
        SendCommand("Target.createTarget", params, "", [self](json_t* result, json_t*) {
            std::string targetId = StringMember(result, "targetId");
            if (targetId.empty()) return self->Abandon("the browser created no page");
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->targetId_ = targetId;
            }
            SendCommand("Target.attachToTarget", json_pack("{s:s, s:b}", "targetId", targetId.c_str(), "flatten", 1), "",
                        [self](json_t* attached, json_t*) { self->Attached(StringMember(attached, "sessionId")); });
        });
    }

    bool HasSession(const std::string& sessionId) const { return !sessionId_.empty() && sessionId_ == sessionId; }
    bool HasTarget(const std::string& targetId) {
        std::lock_guard<std::mutex> lock(mutex_);
        return !targetId_.empty() && targetId_ == targetId;
    }

    void OnPageEvent(const std::string& method, json_t* params) {
        if (closed_) return;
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
        if (method == "Runtime.bindingCalled") return OnBinding(params);
        if (method == "Page.windowOpen") return OnWindowOpen(params);
        if (method == "Page.javascriptDialogOpening") return OnDialog(params);
    }

    // The page's title as its script reports it; a document without one (or without the
    // script: an error page) is titled by its address.
    void SetTitle(const std::string& title) {
        titleReported_ = true;
        std::string shown = title.empty() ? Url() : title;
        if (shown == title_) return;
        title_ = shown;
        if (auto display = Display()) display->OnTitleChange(this, shown);
    }

    // The target ended, by our close or by the browser: the browser's last callback.
    void FinishClose() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) return;
            closed_ = true;
        }
        BrowserRef self(this);
        Browsers.erase(id_);
        if (created_)
            if (auto lifeSpan = LifeSpan()) lifeSpan->OnBeforeClose(this);
        // Nothing of the client's is kept beyond its last callback.
        client_ = nullptr;
        lastFrame_ = DecodedImage();
        for (auto& command : waiting_) json_decref(command.second);
        waiting_.clear();
        sessionId_.clear();
    }

    // Shutdown: the target goes with the browser's session, whatever answers.
    void CloseForShutdown() {
        if (!targetId_.empty()) SendCommand("Target.closeTarget", json_pack("{s:s}", "targetId", targetId_.c_str()));
        FinishClose();
    }

private:
    void Post(const std::function<void(DevToolsBrowser*)>& work) {
        BrowserRef self(this);
        engine_ui::PostTask([self, work] {
            if (!self->closed_) work(self.get());
        });
    }

    CefRefPtr<CefDisplayHandler> Display() { return client_ ? client_->GetDisplayHandler() : nullptr; }
    CefRefPtr<CefLoadHandler> Load() { return client_ ? client_->GetLoadHandler() : nullptr; }
    CefRefPtr<CefLifeSpanHandler> LifeSpan() { return client_ ? client_->GetLifeSpanHandler() : nullptr; }
    CefRefPtr<CefRenderHandler> Render() { return client_ ? client_->GetRenderHandler() : nullptr; }

    // Commands of a page before its session exists wait for it.
    void SendToPage(const char* method, json_t* params) {
        if (sessionId_.empty()) {
            waiting_.push_back({method, params});
            return;
        }
        SendCommand(method, params, sessionId_);
    }

    void Abandon(const std::string& reason) {
        EngineLog("browser " + std::to_string(id_) + ": " + reason);
        FinishClose();
    }

    void Attached(const std::string& sessionId) {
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
        SendToPage("Runtime.addBinding", json_pack("{s:s}", "name", PageBindingName));
        SendToPage("Page.addScriptToEvaluateOnNewDocument", json_pack("{s:s}", "source", PageScript));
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

    void CloseNow() {
        if (!created_) {
            closeRequested_ = true;  // done once the page is attached
            return;
        }
        if (closing_) return;
        closing_ = true;
        if (auto lifeSpan = LifeSpan()) lifeSpan->DoClose(this);
        BrowserRef self(this);
        SendCommand("Target.closeTarget", json_pack("{s:s}", "targetId", targetId_.c_str()), "",
                    [self](json_t*, json_t* error) {
                        if (error) self->FinishClose();  // already gone: no event will come
                    });
    }

    // The view's size from GetViewRect, within what a page can be.
    void ApplyViewSize(bool tellPage) {
        CefRect rect(0, 0, DefaultViewWidth, DefaultViewHeight);
        if (auto render = Render()) render->GetViewRect(this, rect);
        int width = std::min(std::max(rect.width, 1), MaxViewSide);
        int height = std::min(std::max(rect.height, 1), MaxViewSide);
        if (width == viewWidth_ && height == viewHeight_) return;
        viewWidth_ = width;
        viewHeight_ = height;
        if (!tellPage || !created_) return;
        SendDeviceMetrics();
        if (screencasting_) StartScreencast();
    }

    void SendDeviceMetrics() {
        SendToPage("Emulation.setDeviceMetricsOverride",
                   json_pack("{s:i, s:i, s:i, s:b}", "width", viewWidth_, "height", viewHeight_, "deviceScaleFactor", 1,
                             "mobile", 0));
    }

    // Frames come while the browser is shown, and stop while it is hidden.
    void UpdateScreencast() {
        bool hidden;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hidden = hidden_;
        }
        bool wanted = created_ && !closing_ && !hidden;
        if (wanted == screencasting_) return;
        screencasting_ = wanted;
        // Starting sends a first frame of the page as it is now, also of a page that changed
        // while hidden and of one that does not change.
        if (!wanted) return SendToPage("Page.stopScreencast", nullptr);
        StartScreencast();
    }

    void StartScreencast() {
        // PNG: lossless, so the pixels handed to OnPaint are the page's own.
        SendToPage("Page.startScreencast", json_pack("{s:s, s:i, s:i, s:i}", "format", "png", "maxWidth", viewWidth_,
                                                     "maxHeight", viewHeight_, "everyNthFrame", 1));
        ++screencastStarts_;
        framesSinceStart_ = 0;
        WatchFirstFrame(screencastStarts_, FirstFrameRetries);
    }

    // A start sends a first frame, but one that races a new document's renderer can be lost,
    // and a page that does not change sends nothing more: without a frame soon, start again.
    void WatchFirstFrame(unsigned start, int retriesLeft) {
        BrowserRef self(this);
        engine_ui::PostDelayedTask([self, start, retriesLeft] {
            if (self->closed_ || !self->screencasting_ || self->screencastStarts_ != start ||
                self->framesSinceStart_ > 0 || retriesLeft <= 0)
                return;
            self->SendToPage("Page.startScreencast",
                             json_pack("{s:s, s:i, s:i, s:i}", "format", "png", "maxWidth", self->viewWidth_,
                                       "maxHeight", self->viewHeight_, "everyNthFrame", 1));
            self->WatchFirstFrame(start, retriesLeft - 1);
        }, FirstFrameWaitMs);
    }

    // The frame was acknowledged on arrival (engine_core.cpp).
    void OnScreencastFrame(json_t* params) {
        if (!screencasting_) return;  // a frame that was on its way when the page was hidden
        ++framesSinceStart_;
        const char* data = json_string_value(json_object_get(params, "data"));
        if (data) ShowFrame(data);
    }

    // Decodes a frame and paints what differs from the last one.
    void ShowFrame(const char* data) {
        std::string bytes;
        DecodedImage image;
        if (!DecodeBase64(data, std::strlen(data), &bytes) || !DecodeImage(bytes.data(), bytes.size(), &image)) return;
        std::vector<CefRect> changed = ChangedRects(lastFrame_.pixels.empty() ? nullptr : lastFrame_.pixels.data(),
                                                    lastFrame_.width, lastFrame_.height, image.pixels.data(),
                                                    image.width, image.height);
        lastFrame_ = std::move(image);
        if (!changed.empty()) Paint(changed);
    }

    void PaintWholeFrame() {
        if (lastFrame_.pixels.empty()) return;  // the first frame is on its way
        std::vector<CefRect> all(1, CefRect(0, 0, lastFrame_.width, lastFrame_.height));
        Paint(all);
    }

    void Paint(const std::vector<CefRect>& rects) {
        auto render = Render();
        if (!render) return;
        render->OnPaint(this, PET_VIEW, CefRectList(rects.data(), rects.size()), lastFrame_.pixels.data(),
                        lastFrame_.width, lastFrame_.height);
    }

    bool IsMainFrame(const std::string& frameId) const { return frameId == targetId_; }

    void OnFrameStartedLoading(const std::string& frameId) {
        if (!IsMainFrame(frameId)) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            loading_ = true;
        }
        navigated_ = false;
        requestsStarted_ = requestsDone_ = 0;
        progress_ = -1;
        httpStatus_ = 0;
        loadEndSent_ = false;
        SetProgress(0.1);
        ReportLoadingState();
    }

    void OnFrameNavigated(json_t* params) {
        json_t* frame = json_object_get(params, "frame");
        std::string frameId = StringMember(frame, "id");
        // An error page stands for the address that failed.
        std::string url = StringMember(frame, "unreachableUrl");
        if (url.empty()) url = StringMember(frame, "url") + StringMember(frame, "urlFragment");
        bool main = json_object_get(frame, "parentId") == nullptr;
        if (main) {
            std::lock_guard<std::mutex> lock(mutex_);
            url_ = url;
        }
        CefRefPtr<CefFrame> reported = new DevToolsFrame(this, frameId, main, url);
        if (auto display = Display()) display->OnAddressChange(this, reported, url);
        if (auto load = Load()) load->OnLoadStart(this, reported, TT_EXPLICIT);
        if (main) {
            navigated_ = true;
            titleReported_ = false;
            // A page restored from the back-forward cache keeps its script's state and does
            // not report its title again.
            if (StringMember(params, "type") == "BackForwardCacheRestore")
                AskTitle();
            // A new document may live in another renderer, whose frames the running screencast
            // does not carry: it starts again for it.
            if (screencasting_) StartScreencast();
            RefreshHistory();
        }
    }

    // A load whose commit the browser did not report (it can lose the event when the page
    // moves to a new renderer): the address comes from the frame tree instead.
    void AskFrameTree() {
        BrowserRef self(this);
        SendCommand("Page.getFrameTree", nullptr, sessionId_, [self](json_t* result, json_t*) {
            json_t* frame = json_object_get(json_object_get(result, "frameTree"), "frame");
            if (!frame || self->closed_ || self->navigated_) return;
            json_t* params = json_pack("{s:O}", "frame", frame);
            self->OnFrameNavigated(params);
            json_decref(params);
        });
    }

    void AskTitle() {
        BrowserRef self(this);
        SendCommand("Runtime.evaluate", json_pack("{s:s, s:b}", "expression", "document.title", "returnByValue", 1),
                    sessionId_, [self](json_t* result, json_t*) {
                        const char* title = json_string_value(json_object_get(json_object_get(result, "result"), "value"));
                        if (title && !self->closed_) self->SetTitle(title);
                    });
    }

    void OnSameDocument(const std::string& frameId, const std::string& url) {
        if (!IsMainFrame(frameId)) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            url_ = url;
        }
        if (auto display = Display()) display->OnAddressChange(this, GetMainFrame(), url);
        RefreshHistory();
    }

    void OnFrameStoppedLoading(const std::string& frameId) {
        CefRefPtr<CefFrame> frame = new DevToolsFrame(this, frameId, IsMainFrame(frameId), std::string());
        if (!IsMainFrame(frameId)) {
            if (auto load = Load()) load->OnLoadEnd(this, frame, 200);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            loading_ = false;
        }
        SetProgress(1.0);
        if (!navigated_) AskFrameTree();
        RefreshHistory();  // also for a commit whose report came before the history had it
        // The loaded document's frames, also from a renderer the screencast did not follow.
        if (screencasting_) StartScreencast();
        if (!titleReported_) SetTitle(std::string());
        if (!loadEndSent_) {
            loadEndSent_ = true;
            if (auto load = Load()) load->OnLoadEnd(this, frame, httpStatus_ ? httpStatus_ : 200);
        }
        ReportLoadingState();
    }

    void OnLifecycle(const std::string& name) {
        if (name == "DOMContentLoaded") SetProgress(std::max(progress_, 0.7));
    }

    void OnResponse(json_t* params) {
        if (StringMember(params, "type") != "Document" || !IsMainFrame(StringMember(params, "frameId"))) return;
        httpStatus_ = static_cast<int>(json_integer_value(json_object_get(json_object_get(params, "response"), "status")));
    }

    // Progress from the requests of the current load: started at 0.1, the document's own
    // DOMContentLoaded at 0.7 at least, the load event at 1. It never goes back.
    void CountRequest(int started, int done) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!loading_) return;
        }
        requestsStarted_ += started;
        requestsDone_ += done;
        if (requestsStarted_ > 0) SetProgress(0.1 + 0.8 * std::min(requestsDone_, requestsStarted_) / requestsStarted_);
    }

    void SetProgress(double progress) {
        if (progress <= progress_) return;
        progress_ = progress;
        if (auto display = Display()) display->OnLoadingProgressChange(this, progress);
    }

    void ReportLoadingState() {
        if (auto load = Load()) load->OnLoadingStateChange(this, IsLoading(), CanGoBack(), CanGoForward());
    }

    // The history as the browser keeps it, without the blank page every target starts on
    // when the browser was created for an address of its own.
    void ReadHistory(json_t* result, std::vector<int>* ids, int* index) const {
        size_t at;
        json_t* entry;
        *index = static_cast<int>(json_integer_value(json_object_get(result, "currentIndex")));
        json_array_foreach(json_object_get(result, "entries"), at, entry) {
            if (at == 0 && ids->empty() && StringMember(entry, "url") == "about:blank" && !initialUrl_.empty() &&
                initialUrl_ != "about:blank") {
                --*index;
                continue;
            }
            ids->push_back(static_cast<int>(json_integer_value(json_object_get(entry, "id"))));
        }
    }

    void RefreshHistory() {
        BrowserRef self(this);
        SendCommand("Page.getNavigationHistory", nullptr, sessionId_, [self](json_t* result, json_t*) {
            if (!result) return;
            std::vector<int> ids;
            int index = -1;
            self->ReadHistory(result, &ids, &index);
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->historyIds_ = ids;
            self->historyIndex_ = index;
        });
    }

    // Steps from the entry the page is on now, asked afresh: a navigation may have come since
    // the last refresh.
    void StepHistory(int step) {
        BrowserRef self(this);
        SendCommand("Page.getNavigationHistory", nullptr, sessionId_, [self, step](json_t* result, json_t*) {
            if (!result || self->closed_) return;
            std::vector<int> ids;
            int index = -1;
            self->ReadHistory(result, &ids, &index);
            int target = index + step;
            if (index < 0 || target < 0 || target >= static_cast<int>(ids.size())) return;
            self->SendToPage("Page.navigateToHistoryEntry", json_pack("{s:i}", "entryId", ids[static_cast<size_t>(target)]));
        });
    }

    void OnBinding(json_t* params) {
        if (StringMember(params, "name") != PageBindingName) return;
        PageReport report = ParsePageReport(json_string_value(json_object_get(params, "payload")));
        auto display = Display();
        switch (report.kind) {
            case PageReport::Title:
                SetTitle(report.text);
                break;
            case PageReport::Status:
                if (display) display->OnStatusMessage(this, report.text);
                break;
            case PageReport::Tooltip: {
                CefString text(report.text);
                if (display) display->OnTooltip(this, text);
                break;
            }
            case PageReport::Cursor: {
                cef_cursor_type_t type = CursorTypeForCss(report.text);
                if (display) display->OnCursorChange(this, SystemCursor(type), type, CefCursorInfo());
                break;
            }
            case PageReport::Open:
                OpenElsewhere(report.text, report.disposition);
                break;
            case PageReport::Invalid:
                break;
        }
    }

    // A document the page opened in another window, which this browser will not create by
    // itself (the page's script took it, or the target it made is closed again).
    void OnWindowOpen(json_t* params) {
        json_t* features = json_object_get(params, "windowFeatures");
        OpenElsewhere(StringMember(params, "url"), json_array_size(features) ? WOD_NEW_POPUP : WOD_NEW_FOREGROUND_TAB);
    }

    void OpenElsewhere(const std::string& url, cef_window_open_disposition_t disposition);

    // Dialogs would stop the page for good: there is nobody to answer them. Alerts are
    // confirmed, questions declined.
    void OnDialog(json_t* params) {
        std::string type = StringMember(params, "type");
        bool accept = type == "alert" || type == "beforeunload";
        SendToPage("Page.handleJavaScriptDialog", json_pack("{s:b}", "accept", accept ? 1 : 0));
    }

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
    int historyIndex_ = -1;
    std::vector<int> historyIds_;

    // UI thread.
    std::string initialUrl_;
    std::string sessionId_;
    std::string title_;
    bool created_ = false;
    bool closing_ = false;
    bool closeRequested_ = false;
    bool screencasting_ = false;
    unsigned screencastStarts_ = 0;  // UI thread only, as the two below
    unsigned framesSinceStart_ = 0;
    static constexpr unsigned FirstFrameWaitMs = 750;
    static constexpr int FirstFrameRetries = 4;
    bool loadEndSent_ = false;
    bool titleReported_ = false;
    bool navigated_ = false;  // the current load's commit was reported  // by the script, for the current document
    int viewWidth_ = 0;
    int viewHeight_ = 0;
    int requestsStarted_ = 0;
    int requestsDone_ = 0;
    int httpStatus_ = 0;
    double progress_ = -1;
    DecodedImage lastFrame_;
    std::vector<std::pair<std::string, json_t*>> waiting_;  // commands and their parameters

    IMPLEMENT_REFCOUNTING(DevToolsBrowser);
};

BrowserRef NewBrowser(CefRefPtr<CefClient> client, const CefBrowserSettings& settings, bool popup,
                      const std::string& url) {
    BrowserRef browser = new DevToolsBrowser(client, settings, popup);
    engine_ui::PostTask([browser, url] {
        Browsers[browser->GetIdentifier()] = browser;
        browser->Create(url);
    });
    return browser;
}

void DevToolsBrowser::OpenElsewhere(const std::string& url, cef_window_open_disposition_t disposition) {
    auto lifeSpan = LifeSpan();
    if (!lifeSpan || url.empty()) return;
    CefPopupFeatures features;
    CefWindowInfo windowInfo;
    windowInfo.SetAsWindowless(nullptr);
    CefRefPtr<CefClient> client = client_;
    CefBrowserSettings settings;
    settings.windowless_frame_rate = FrameRate();
    settings.background_color = background_;
    CefRefPtr<CefDictionaryValue> extra;
    bool noJavascriptAccess = false;
    bool cancelled = lifeSpan->OnBeforePopup(this, GetMainFrame(), url, CefString(), disposition, true, features,
                                             windowInfo, client, settings, extra, &noJavascriptAccess);
    // Let through: a pop-up browser of its own, never a second page of this one.
    if (!cancelled && client && windowInfo.windowless_rendering_enabled) NewBrowser(client, settings, true, url);
}

bool DevToolsFrame::IsValid() { return !browser_->Closed(); }
void DevToolsFrame::LoadURL(const CefString& url) { browser_->Navigate(url.ToString(), frameId_); }
CefString DevToolsFrame::GetURL() { return main_ ? browser_->Url() : url_; }
CefRefPtr<CefBrowser> DevToolsFrame::GetBrowser() { return browser_.get(); }

CefRefPtr<CefBrowser> DevToolsHost::GetBrowser() { return browser_.get(); }
void DevToolsHost::CloseBrowser(bool) { browser_->Close(); }
void DevToolsHost::SetFocus(bool focus) { browser_->SetFocused(focus); }
void DevToolsHost::SendFocusEvent(bool setFocus) { browser_->SetFocused(setFocus); }
void DevToolsHost::WasHidden(bool hidden) { browser_->SetHidden(hidden); }
void DevToolsHost::WasResized() { browser_->Resized(); }
void DevToolsHost::Invalidate(cef_paint_element_type_t type) {
    if (type == PET_VIEW) browser_->Repaint();
}
void DevToolsHost::SendKeyEvent(const CefKeyEvent& event) {
    browser_->SendInput("Input.dispatchKeyEvent", KeyEventParams(event));
}
void DevToolsHost::SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp,
                                       int clickCount) {
    browser_->SendInput("Input.dispatchMouseEvent", MouseClickParams(event, type, mouseUp, clickCount));
}
void DevToolsHost::SendMouseMoveEvent(const CefMouseEvent& event, bool) {
    // Leaving the view is a move to where the mouse went: the page hears mouseout from it.
    browser_->SendInput("Input.dispatchMouseEvent", MouseMoveParams(event));
}
void DevToolsHost::SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) {
    browser_->SendInput("Input.dispatchMouseEvent", MouseWheelParams(event, deltaX, deltaY));
}
int DevToolsHost::GetWindowlessFrameRate() { return browser_->FrameRate(); }
void DevToolsHost::SetWindowlessFrameRate(int frame_rate) { browser_->SetFrameRate(frame_rate); }

BrowserRef FindBySession(const std::string& sessionId) {
    for (auto& entry : Browsers)
        if (entry.second->HasSession(sessionId)) return entry.second;
    return nullptr;
}

BrowserRef FindByTarget(const std::string& targetId) {
    for (auto& entry : Browsers)
        if (entry.second->HasTarget(targetId)) return entry.second;
    return nullptr;
}

// Browser-session events about targets: their ends, and pages that a page opened by itself.
void RouteTargetEvent(const std::string& method, json_t* params) {
    json_t* info = json_object_get(params, "targetInfo");
    if (method == "Target.targetDestroyed" || method == "Target.targetCrashed") {
        if (BrowserRef browser = FindByTarget(StringMember(params, "targetId"))) browser->FinishClose();
    } else if (method == "Target.detachedFromTarget") {
        if (BrowserRef browser = FindBySession(StringMember(params, "sessionId"))) browser->FinishClose();
    } else if (method == "Target.targetCreated") {
        // A window a page of ours opened without the page script (a form with a target, say):
        // reported by Page.windowOpen, and never kept as a second page.
        std::string opener = StringMember(info, "openerId");
        if (StringMember(info, "type") == "page" && !opener.empty() && FindByTarget(opener) &&
            !FindByTarget(StringMember(info, "targetId")))
            SendCommand("Target.closeTarget", json_pack("{s:s}", "targetId", StringMember(info, "targetId").c_str()));
    }
}

}  // namespace

void SetPageDefaults(const PageDefaults& defaults) {
    std::lock_guard<std::mutex> lock(DefaultsMutex);
    Defaults = defaults;
}

bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const std::string& url,
                   const CefBrowserSettings& settings) {
    if (!client || !windowInfo.windowless_rendering_enabled || !EngineRunning() || !engine_ui::UiThreadRunning())
        return false;
    NewBrowser(client, settings, false, url);
    return true;
}

void RouteEvent(const std::string& method, const std::string& sessionId, json_t* params) {
    if (sessionId.empty()) return RouteTargetEvent(method, params);
    if (BrowserRef browser = FindBySession(sessionId)) browser->OnPageEvent(method, params);
}

void CloseAllBrowsers() {
    std::vector<BrowserRef> open;
    for (auto& entry : Browsers) open.push_back(entry.second);
    for (auto& browser : open) browser->CloseForShutdown();
    Browsers.clear();
}

int OpenBrowserCount() { return static_cast<int>(Browsers.size()); }

}  // namespace devtools
