// Navigation, history and page state of a page target: loads and their progress, addresses,
// history, titles and the page script's reports, pop-ups and dialogs. Events arrive on the UI
// thread; the queries (CanGoBack, CanGoForward, IsLoading, Url, GetMainFrame) answer any thread
// under the browser's mutex, and the commands (GoBack, Reload, Navigate, ...) post their work.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "browser_target.h"
#include "engine_core.h"
#include "page_script.h"

namespace devtools {

bool DevToolsBrowser::CanGoBack() {
    std::lock_guard<std::mutex> lock(mutex_);
    return historyIndex_ > 0;
}

bool DevToolsBrowser::CanGoForward() {
    std::lock_guard<std::mutex> lock(mutex_);
    return historyIndex_ + 1 < static_cast<int>(historyIds_.size());
}

void DevToolsBrowser::GoBack() { Post([](DevToolsBrowser* b) { b->StepHistory(-1); }); }

void DevToolsBrowser::GoForward() { Post([](DevToolsBrowser* b) { b->StepHistory(1); }); }

bool DevToolsBrowser::IsLoading() {
    std::lock_guard<std::mutex> lock(mutex_);
    return loading_;
}

void DevToolsBrowser::Reload() { Post([](DevToolsBrowser* b) { b->SendToPage("Page.reload", json_object()); }); }

void DevToolsBrowser::ReloadIgnoreCache() {
    Post([](DevToolsBrowser* b) { b->SendToPage("Page.reload", json_pack("{s:b}", "ignoreCache", 1)); });
}

void DevToolsBrowser::StopLoad() { Post([](DevToolsBrowser* b) { b->SendToPage("Page.stopLoading", nullptr); }); }

CefRefPtr<CefFrame> DevToolsBrowser::GetMainFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    return new DevToolsFrame(this, targetId_, true, std::string());
}

std::string DevToolsBrowser::Url() {
    std::lock_guard<std::mutex> lock(mutex_);
    return url_;
}

void DevToolsBrowser::Navigate(const std::string& url, const std::string& frameId) {
    Post([url, frameId](DevToolsBrowser* b) {
        json_t* params = json_pack("{s:s}", "url", url.c_str());
        if (!frameId.empty() && frameId != b->targetId_) json_object_set_new(params, "frameId", json_string(frameId.c_str()));
        b->SendToPage("Page.navigate", params);
    });
}

// The page's title as its script reports it; a document without one (or without the
// script: an error page) is titled by its address.
void DevToolsBrowser::SetTitle(const std::string& title) {
    titleReported_ = true;
    std::string shown = title.empty() ? Url() : title;
    if (shown == title_) return;
    title_ = shown;
    if (auto display = Display()) display->OnTitleChange(this, shown);
}

void DevToolsBrowser::OnFrameStartedLoading(const std::string& frameId) {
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

void DevToolsBrowser::OnFrameNavigated(json_t* params) {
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
void DevToolsBrowser::AskFrameTree() {
    BrowserRef self(this);
    SendCommand("Page.getFrameTree", nullptr, sessionId_, [self](json_t* result, json_t*) {
        json_t* frame = json_object_get(json_object_get(result, "frameTree"), "frame");
        if (!frame || self->closed_ || self->navigated_) return;
        json_t* params = json_pack("{s:O}", "frame", frame);
        self->OnFrameNavigated(params);
        json_decref(params);
    });
}

// The document's own title, cut as the page script cuts it (1,024 UTF-16 units, not inside a
// surrogate pair), so a huge title never crosses the connection whole. It runs in a world of
// the engine's own: the page's scripts cannot redefine document.title or the string methods
// it calls there.
const char TitleExpression[] =
    "(t => t.length > 1024 ? t.substring(0, (t.charCodeAt(1023) >> 10) === 0x36 ? 1023 : 1024) : t)"
    "(String(document.title))";
const char TitleWorldName[] = "orvelane-title";

void DevToolsBrowser::AskTitle() {
    BrowserRef self(this);
    json_t* world = json_pack("{s:s, s:s}", "frameId", targetId_.c_str(), "worldName", TitleWorldName);
    SendCommand("Page.createIsolatedWorld", world, sessionId_, [self](json_t* created, json_t*) {
        json_t* contextId = json_object_get(created, "executionContextId");
        if (!json_is_integer(contextId) || self->closed_) return;
        json_t* params = json_pack("{s:s, s:I, s:b}", "expression", TitleExpression, "contextId",
                                   json_integer_value(contextId), "returnByValue", 1);
        SendCommand("Runtime.evaluate", params, self->sessionId_, [self](json_t* result, json_t*) {
            const char* title = json_string_value(json_object_get(json_object_get(result, "result"), "value"));
            if (title && !self->closed_) self->SetTitle(title);
        });
    });
}

void DevToolsBrowser::OnSameDocument(const std::string& frameId, const std::string& url) {
    if (!IsMainFrame(frameId)) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        url_ = url;
    }
    if (auto display = Display()) display->OnAddressChange(this, GetMainFrame(), url);
    RefreshHistory();
}

void DevToolsBrowser::OnFrameStoppedLoading(const std::string& frameId) {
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

void DevToolsBrowser::OnLifecycle(const std::string& name) {
    if (name == "DOMContentLoaded") SetProgress(std::max(progress_, 0.7));
}

void DevToolsBrowser::OnResponse(json_t* params) {
    if (StringMember(params, "type") != "Document" || !IsMainFrame(StringMember(params, "frameId"))) return;
    httpStatus_ = static_cast<int>(json_integer_value(json_object_get(json_object_get(params, "response"), "status")));
}

// Progress from the requests of the current load: started at 0.1, the document's own
// DOMContentLoaded at 0.7 at least, the load event at 1. It never goes back.
void DevToolsBrowser::CountRequest(int started, int done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!loading_) return;
    }
    requestsStarted_ += started;
    requestsDone_ += done;
    if (requestsStarted_ > 0) SetProgress(0.1 + 0.8 * std::min(requestsDone_, requestsStarted_) / requestsStarted_);
}

void DevToolsBrowser::SetProgress(double progress) {
    if (progress <= progress_) return;
    progress_ = progress;
    if (auto display = Display()) display->OnLoadingProgressChange(this, progress);
}

void DevToolsBrowser::ReportLoadingState() {
    if (auto load = Load()) load->OnLoadingStateChange(this, IsLoading(), CanGoBack(), CanGoForward());
}

// The history as the browser keeps it, without the blank page every target starts on
// when the browser was created for an address of its own. Entries that a sub-frame's
// navigation added carry the main document's address again: they count as that one entry
// (its latest), so a frame of the page gives the tab no history of its own.
void DevToolsBrowser::ReadHistory(json_t* result, std::vector<int>* ids, int* index) const {
    size_t at;
    json_t* entry;
    int current = static_cast<int>(json_integer_value(json_object_get(result, "currentIndex")));
    *index = -1;
    std::string lastUrl;
    json_array_foreach(json_object_get(result, "entries"), at, entry) {
        std::string url = StringMember(entry, "url");
        int id = static_cast<int>(json_integer_value(json_object_get(entry, "id")));
        if (at == 0 && ids->empty() && url == "about:blank" && !initialUrl_.empty() && initialUrl_ != "about:blank")
            continue;
        if (!ids->empty() && url == lastUrl) ids->back() = id;
        else ids->push_back(id);
        lastUrl = url;
        if (static_cast<int>(at) <= current) *index = static_cast<int>(ids->size()) - 1;
    }
}

void DevToolsBrowser::RefreshHistory() {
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
void DevToolsBrowser::StepHistory(int step) {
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

void DevToolsBrowser::OnContextCreated(json_t* params, const std::string& session) {
    json_t* context = json_object_get(params, "context");
    if (session == sessionId_) NoteContext(context);
    NoteEngineWorld(session, context);
}

void DevToolsBrowser::OnContextDestroyed(json_t* params, const std::string& session) {
    int64_t contextId = json_integer_value(json_object_get(params, "executionContextId"));
    ForgetEngineWorld(session, contextId);
    if (session != sessionId_) return;
    if (contextId == findContext_) ForgetFindWorld();
    ForgetContext(contextId);
}

// Reports count only from the engine's world: the title from the main frame's, what is under
// the pointer from the frame it is over, a copy from the frame that had the copy key.
void DevToolsBrowser::OnBinding(json_t* params, const std::string& session) {
    std::string name = StringMember(params, "name");
    if (session == sessionId_) {
        if (name == page_messages::BindingName) return OnPageMessage(params);
        if (name == FullscreenBindingName) return OnFullscreenReport(params);
    }
    const std::string* frame = BindingFrame(session, params);
    if (!frame) return;
    if (name == PageCopyBindingName) return OnCopyReport(json_string_value(json_object_get(params, "payload")));
    if (name != PageBindingName) return;
    PageReport report = ParsePageReport(json_string_value(json_object_get(params, "payload")));
    World world(session, json_integer_value(json_object_get(params, "executionContextId")));
    if (report.kind == PageReport::Status || report.kind == PageReport::Tooltip || report.kind == PageReport::Cursor)
        if (!AcceptPointerReport(world, report.leaving)) return;
    auto display = Display();
    switch (report.kind) {
        case PageReport::Title:
            // A frame's document does not title the tab.
            if (session == sessionId_ && IsMainFrame(*frame)) SetTitle(report.text);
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
            // The script reports the player's own clicks on links only (trusted events).
            OpenElsewhere(report.text, report.disposition, true);
            break;
        case PageReport::Invalid:
            break;
    }
}

// A document the page opened in another window, which this browser will not create by
// itself (the page's script took it, or the target it made is closed again).
void DevToolsBrowser::OnWindowOpen(json_t* params) {
    json_t* features = json_object_get(params, "windowFeatures");
    OpenElsewhere(StringMember(params, "url"), json_array_size(features) ? WOD_NEW_POPUP : WOD_NEW_FOREGROUND_TAB,
                  json_is_true(json_object_get(params, "userGesture")));
}

namespace {

// One page dialog's answer, handed to the browser that asked.
class DialogCallback : public CefJSDialogCallback {
public:
    DialogCallback(BrowserRef browser, unsigned serial) : browser_(browser), serial_(serial) {}
    void Continue(bool success, const CefString& user_input) override {
        if (answered_.exchange(true)) return;
        browser_->AnswerDialog(serial_, success, user_input.ToString());
    }

private:
    BrowserRef browser_;
    const unsigned serial_;
    std::atomic<bool> answered_{false};
    IMPLEMENT_REFCOUNTING(DialogCallback);
};

cef_jsdialog_type_t DialogType(const std::string& type) {
    if (type == "confirm") return JSDIALOGTYPE_CONFIRM;
    if (type == "prompt") return JSDIALOGTYPE_PROMPT;
    return JSDIALOGTYPE_ALERT;
}

}  // namespace

// The page's script waits until its dialog is answered: the client answers it (the player,
// through the overlay) or, without a client that does, the engine at once: alerts and leaving
// are accepted, questions declined.
void DevToolsBrowser::OnDialog(json_t* params) {
    std::string type = StringMember(params, "type");
    unsigned serial = ++dialogSerial_;
    dialogOpen_ = true;
    SetDialogShown(true);
    bool handled = false, suppressed = false;
    if (auto dialogs = Dialogs()) {
        CefRefPtr<CefJSDialogCallback> callback = new DialogCallback(this, serial);
        std::string message = StringMember(params, "message");
        if (type == "beforeunload") {
            handled = dialogs->OnBeforeUnloadDialog(this, message, false, callback);
        } else {
            handled = dialogs->OnJSDialog(this, StringMember(params, "url"), DialogType(type), message,
                                          StringMember(params, "defaultPrompt"), callback, suppressed);
        }
    }
    if (handled || closed_) return;
    bool accept = !suppressed && (type == "alert" || type == "beforeunload");
    AnswerDialog(serial, accept, std::string());
    if (suppressed) QuietenDialogs(StringMember(params, "url"));
}

namespace {

// The player stopped the site's dialogs: in its document, alert, confirm and prompt return at
// once, as a desktop browser's stopped dialogs do, instead of opening dialogs for the engine to
// answer, during which the browser ignores the player's input. Only where the main document is
// of the dialog's site; a frame of another site still has its dialogs answered one by one.
const char QuietDialogsFunction[] = R"JS(((dialogUrl) => {
  let site;
  try { site = new URL(dialogUrl).origin; } catch (e) { return; }
  if (site !== location.origin) return;
  const quiet = { alert() {}, confirm() { return false; }, prompt() { return null; } };
  for (const name of ['alert', 'confirm', 'prompt'])
    Object.defineProperty(window, name, { value: quiet[name], writable: true, configurable: true });
}))JS";

}  // namespace

// After the answer to the dialog that asked it: the page's script runs again only then.
void DevToolsBrowser::QuietenDialogs(const std::string& dialogUrl) {
    std::string expression = std::string(QuietDialogsFunction) + "(" + ScriptStringLiteral(dialogUrl) + ")";
    Post([expression](DevToolsBrowser* b) {
        b->SendToPage("Runtime.evaluate", json_pack("{s:s}", "expression", expression.c_str()));
    });
}

void DevToolsBrowser::AnswerDialog(unsigned serial, bool accept, const std::string& promptText) {
    Post([serial, accept, promptText](DevToolsBrowser* b) {
        if (!b->dialogOpen_ || serial != b->dialogSerial_) return;
        b->dialogOpen_ = false;
        json_t* params = json_pack("{s:b}", "accept", accept ? 1 : 0);
        json_t* text = json_stringn(promptText.data(), promptText.size());
        if (text) json_object_set_new(params, "promptText", text);
        b->SendToPage("Page.handleJavaScriptDialog", params);
    });
}

// Answered, or dismissed by the page's navigation or by the browser.
void DevToolsBrowser::OnDialogClosed() {
    dialogOpen_ = false;
    SetDialogShown(false);
    if (auto dialogs = Dialogs()) dialogs->OnDialogClosed(this);
}

namespace {

// What a page may open elsewhere: web addresses only (no local files, scripts, data or the
// browser's own pages).
bool IsWebAddress(const std::string& url) {
    return _strnicmp(url.c_str(), "http://", 7) == 0 || _strnicmp(url.c_str(), "https://", 8) == 0;
}

}  // namespace

// Pages the page wants in another window, by a link the player clicked or by the browser's
// report: only web addresses are offered to the client, which hears whether the player's input
// asked for it. That takes both the browser's record of a gesture (`browserGesture`) and the
// player's click or typing key in this page, once per such input, within a short time.
void DevToolsBrowser::OpenElsewhere(const std::string& url, cef_window_open_disposition_t disposition,
                                    bool browserGesture) {
    auto lifeSpan = LifeSpan();
    if (!lifeSpan || !IsWebAddress(url)) return;
    bool userGesture = browserGesture && TakeActivation();
    CefPopupFeatures features;
    CefWindowInfo windowInfo;
    windowInfo.SetAsWindowless(nullptr);
    CefRefPtr<CefClient> client = client_;
    CefBrowserSettings settings;
    settings.windowless_frame_rate = FrameRate();
    settings.background_color = background_;
    CefRefPtr<CefDictionaryValue> extra;
    bool noJavascriptAccess = false;
    bool cancelled = lifeSpan->OnBeforePopup(this, GetMainFrame(), url, CefString(), disposition, userGesture,
                                             features, windowInfo, client, settings, extra, &noJavascriptAccess);
    // Let through: a pop-up browser of its own, never a second page of this one.
    if (!cancelled && client && windowInfo.windowless_rendering_enabled) NewBrowser(client, settings, true, url);
}

void DevToolsFrame::LoadURL(const CefString& url) { browser_->Navigate(url.ToString(), frameId_); }
CefString DevToolsFrame::GetURL() { return main_ ? browser_->Url() : url_; }

}  // namespace devtools
