// The registry of browsers and the routing of the connection's events to them. UI thread only,
// except CreateBrowser, SetPageDefaults and CurrentPageDefaults, which any thread may call.
#include "devtools_browser.h"

#include <map>
#include <mutex>
#include <vector>

#include "browser_target.h"
#include "engine_core.h"
#include "ui_thread.h"

namespace devtools {
namespace {

std::mutex DefaultsMutex;
PageDefaults Defaults;

// Every browser that exists, by id; UI thread only.
std::map<int, BrowserRef> Browsers;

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
        std::string targetId = StringMember(params, "targetId");
        BrowserRef browser = FindByTarget(targetId);
        if (!browser) return;
        // A crashed page's target stays in the browser until closed: the engine forgets it.
        if (method == "Target.targetCrashed")
            CloseTarget(targetId);
        browser->FinishClose();
    } else if (method == "Target.detachedFromTarget") {
        if (BrowserRef browser = FindBySession(StringMember(params, "sessionId"))) browser->FinishClose();
    } else if (method == "Target.targetCreated") {
        // A window a page of ours opened without the page script (a form with a target, say):
        // reported by Page.windowOpen, and never kept as a second page.
        std::string opener = StringMember(info, "openerId");
        if (StringMember(info, "type") == "page" && !opener.empty() && FindByTarget(opener) &&
            !FindByTarget(StringMember(info, "targetId"))) {
            EngineLog("closing a window the browser opened for a page: " + StringMember(info, "url"));
            CloseTarget(StringMember(info, "targetId"));
        }
    }
}

}  // namespace

PageDefaults CurrentPageDefaults() {
    std::lock_guard<std::mutex> lock(DefaultsMutex);
    return Defaults;
}

std::string StringMember(json_t* object, const char* name) {
    const char* value = json_string_value(json_object_get(object, name));
    return value ? value : "";
}

int64_t FrameIdentifier(const std::string& frameId) {
    int64_t hash = 1469598103934665603LL;
    for (unsigned char c : frameId) hash = (hash ^ c) * 1099511628211LL;
    return hash == 0 ? 1 : (hash & 0x7FFFFFFFFFFFFFFFLL);
}

BrowserRef NewBrowser(CefRefPtr<CefClient> client, const CefBrowserSettings& settings, bool popup,
                      const std::string& url) {
    BrowserRef browser = new DevToolsBrowser(client, settings, popup);
    engine_ui::PostTask([browser, url] {
        Browsers[browser->GetIdentifier()] = browser;
        browser->Create(url);
    });
    return browser;
}

void ForgetBrowser(int id) { Browsers.erase(id); }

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
    if (BrowserRef browser = FindBySession(sessionId)) browser->OnPageEvent(method, params, sessionId);
}

void CloseAllBrowsers() {
    std::vector<BrowserRef> open;
    for (auto& entry : Browsers) open.push_back(entry.second);
    for (auto& browser : open) browser->CloseForShutdown();
    Browsers.clear();
}

int OpenBrowserCount() { return static_cast<int>(Browsers.size()); }

}  // namespace devtools
