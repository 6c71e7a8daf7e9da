// The engine library's entry points (engine/cef/cef_exports.h) on top of the DevTools engine.
#include <windows.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "browser_process.h"
#include "devtools_browser.h"
#include "engine/cef/cef_exports.h"
#include "engine_core.h"
#include "frame_pipeline.h"
#include "url_request.h"
#include "ui_thread.h"

#define DEVTOOLS_EXPORT extern "C" __declspec(dllexport)

// The entry points must have exactly the contract's types.
#define DEVTOOLS_DECLARE(name, result, params) DEVTOOLS_EXPORT result ORV_CDECL name params;
CEF_ENGINE_EXPORTS(DEVTOOLS_DECLARE)
#undef DEVTOOLS_DECLARE

// For the engine's own tests and benchmarks, outside the engine interface: a named counter of
// the frame pipeline (frame_pipeline.h), and the switch between the frame worker and the UI
// thread's PNG decoding for screencasts started afterwards.
DEVTOOLS_EXPORT long long ORV_CDECL orv_devtools_frame_counter(const char* name);
DEVTOOLS_EXPORT void ORV_CDECL orv_devtools_use_frame_worker(int use);

namespace {

// The application's switches, handed to a browser the engine launches.
class SwitchList : public CefCommandLine {
public:
    void AppendSwitch(const CefString& name) override { switches_.push_back({name.ToWString(), std::wstring()}); }
    void AppendSwitchWithValue(const CefString& name, const CefString& value) override {
        switches_.push_back({name.ToWString(), value.ToWString()});
    }
    bool HasSwitch(const CefString& name) override {
        for (auto& entry : switches_)
            if (entry.first == name.ToWString()) return true;
        return false;
    }
    CefString GetSwitchValue(const CefString& name) override {
        for (auto& entry : switches_)
            if (entry.first == name.ToWString()) return entry.second;
        return CefString();
    }

    // " --name" and " --name=value", each value quoted as one argument; a name that is no
    // plain switch name is left out and named in *refused.
    std::wstring Arguments(std::vector<std::string>* refused) const {
        std::wstring line;
        for (auto& entry : switches_)
            if (!devtools::AppendSwitch(&line, entry.first, entry.second)) refused->push_back(CefString(entry.first).ToString());
        return line;
    }

private:
    std::vector<std::pair<std::wstring, std::wstring>> switches_;
    IMPLEMENT_REFCOUNTING(SwitchList);
};

std::mutex EngineMutex;  // serialises start and stop

// The application's user agent, for the URL loader as for the pages.
std::mutex UserAgentMutex;
std::wstring UserAgent;

std::wstring CurrentUserAgent() {
    std::lock_guard<std::mutex> lock(UserAgentMutex);
    return UserAgent;
}

// This library's folder: the runtime directory, with a trailing separator.
std::wstring LibraryDir() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&LibraryDir), &self);
    wchar_t path[MAX_PATH * 2] = {};
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH * 2);
    std::wstring dir(path, length);
    size_t slash = dir.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : dir.substr(0, slash + 1);
}

}  // namespace

const char* ORV_CDECL cef_api_hash(int) { return ORV_ENGINE_INTERFACE_VERSION; }

void ORV_CDECL cef_enable_highdpi_support() {}

// There are no sub-processes of ours: the browser runs its own.
int ORV_CDECL cef_execute_process(const CefMainArgs*, CefApp*, void*) { return -1; }

int ORV_CDECL cef_initialize(const CefMainArgs* args, const CefSettings* settings, CefApp* application, void*) {
    std::lock_guard<std::mutex> lock(EngineMutex);
    if (!args || !settings || settings->size != sizeof(CefSettings) || devtools::EngineRunning()) return 0;
    CefRefPtr<SwitchList> switches = new SwitchList;
    if (application) application->OnBeforeCommandLineProcessing(CefString(), switches.get());
    // Callbacks need a thread of the engine's own.
    if (!settings->multi_threaded_message_loop) return 0;

    devtools::EngineOptions options;
    options.runtimeDir = LibraryDir();
    std::wstring cache = settings->root_cache_path.ToWString();
    options.profileDir = cache.empty() ? options.runtimeDir + L"Userdata" : cache;
    options.logFile = settings->log_file.ToWString();
    std::vector<std::string> refused;
    options.extraArguments = switches->Arguments(&refused);
    devtools::PageDefaults defaults;
    defaults.userAgent = settings->user_agent.ToString();
    defaults.acceptLanguage = settings->accept_language_list.ToString();
    devtools::SetPageDefaults(defaults);
    {
        std::lock_guard<std::mutex> agentLock(UserAgentMutex);
        UserAgent = settings->user_agent.ToWString();
    }
    std::string error;
    bool started = devtools::StartEngine(options, &error);
    for (const std::string& name : refused) devtools::EngineLog("a switch with an invalid name was left out: " + name);
    return started ? 1 : 0;
}

void ORV_CDECL cef_shutdown() {
    // From a callback the UI thread would wait for itself.
    if (engine_ui::OnUiThread()) return;
    std::lock_guard<std::mutex> lock(EngineMutex);
    devtools::StopEngine();
}

void ORV_CDECL cef_close_for_exit(int timeout_ms) {
    if (engine_ui::OnUiThread() || timeout_ms < 0) return;
    devtools::CloseBrowserForExit(static_cast<unsigned>(timeout_ms));
}

// The engine runs its own UI thread; there is no work to do on the caller's.
void ORV_CDECL cef_do_message_loop_work() {}

int ORV_CDECL cef_browser_host_create_browser(const CefWindowInfo* window_info, CefClient* client, const CefString* url,
                                              const CefBrowserSettings* settings, CefDictionaryValue*,
                                              CefRequestContext*) {
    if (!window_info || !settings || window_info->size != sizeof(CefWindowInfo) ||
        settings->size != sizeof(CefBrowserSettings))
        return 0;
    devtools::RestartBrowserIfGone();  // the next new page after a browser died gets a new one
    return devtools::CreateBrowser(*window_info, client, url ? url->ToString() : std::string(), *settings) ? 1 : 0;
}


CefRequest* ORV_CDECL cef_request_create() { return devtools::CreateRequest(); }

// The version check's request, through WinHTTP inside the engine.
CefURLRequest* ORV_CDECL cef_urlrequest_create(CefRequest* request, CefURLRequestClient* client, CefRequestContext*) {
    devtools::UrlLoaderOptions options;
    options.userAgent = CurrentUserAgent;
    return devtools::CreateUrlRequest(request, client, options);
}

long long ORV_CDECL orv_devtools_frame_counter(const char* name) { return name ? devtools::FrameCounter(name) : -1; }

void ORV_CDECL orv_devtools_use_frame_worker(int use) { devtools::SetFrameWorkerUse(use != 0); }
