// The stand-in's exports: the engine library's entry points (engine/cef/cef_exports.h) and the
// test controls of standin_control.h.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "engine/cef/cef_exports.h"
#include "records.h"
#include "standin_browser.h"
#include "standin_config.h"
#include "standin_control.h"
#include "standin_request.h"
#include "ui_thread.h"

#define STANDIN_EXPORT extern "C" __declspec(dllexport)

// The engine's entry points must have exactly the contract's types.
#define STANDIN_DECLARE(name, result, params) STANDIN_EXPORT result ORV_CDECL name params;
// CEF_ENGINE_EXPORTS expands STANDIN_DECLARE once per engine entry point, declaring each as
// exported; a definition below whose types differ from the contract then clashes with its
// declaration and fails to compile.
CEF_ENGINE_EXPORTS(STANDIN_DECLARE)
#undef STANDIN_DECLARE

namespace {

using namespace standin;

// The switches as the application leaves them, recorded as they come.
class StandInCommandLine : public CefCommandLine {
public:
    // Each switch is recorded before it is stored, so the "Switch" lines follow the application's
    // call order; duplicates are appended, not merged.
    void AppendSwitch(const CefString& name) override {
        Record("Switch " + name.ToString());
        switches_.push_back({name.ToString(), std::string()});
    }
    void AppendSwitchWithValue(const CefString& name, const CefString& value) override {
        Record("Switch " + name.ToString() + "=" + value.ToString());
        switches_.push_back({name.ToString(), value.ToString()});
    }
    // Linear search by name; with duplicates, the first entry added wins, here and in
    // GetSwitchValue.
    bool HasSwitch(const CefString& name) override {
        for (auto& entry : switches_)
            if (entry.first == name.ToString()) return true;
        return false;
    }
    // A switch added without a value and a switch never added both give an empty string; HasSwitch
    // tells them apart.
    CefString GetSwitchValue(const CefString& name) override {
        for (auto& entry : switches_)
            if (entry.first == name.ToString()) return entry.second;
        return CefString();
    }

private:
    std::vector<std::pair<std::string, std::string>> switches_;
    IMPLEMENT_REFCOUNTING(StandInCommandLine);
};

// Keeps cef_initialize and cef_shutdown from interleaving; a held initialize waits before taking
// it.
std::mutex EngineMutex;  // serialises start and stop
// Set only by a successful cef_initialize and dropped by cef_shutdown.
CefRefPtr<CefApp> Application;
// Atomic because cef_do_message_loop_work may run on any thread, and the loop-work query reads it
// without going to the UI thread.
std::atomic<long long> LoopWorkCalls{0};

// Writes one "Setting name=value" record per field, in the order the control header promises;
// numbers are printed in decimal, so a background_color of 0xFF000000 is recorded as 4278190080.
void RecordSettings(const CefSettings& s) {
    auto text = [](const char* name, const CefString& value) { Record(std::string("Setting ") + name + "=" + value.ToString()); };
    auto number = [](const char* name, long long value) { Record(std::string("Setting ") + name + "=" + std::to_string(value)); };
    number("no_sandbox", s.no_sandbox);
    text("browser_subprocess_path", s.browser_subprocess_path);
    number("multi_threaded_message_loop", s.multi_threaded_message_loop);
    number("external_message_pump", s.external_message_pump);
    number("windowless_rendering_enabled", s.windowless_rendering_enabled);
    number("command_line_args_disabled", s.command_line_args_disabled);
    text("cache_path", s.cache_path);
    text("root_cache_path", s.root_cache_path);
    text("user_data_path", s.user_data_path);
    number("persist_session_cookies", s.persist_session_cookies);
    number("persist_user_preferences", s.persist_user_preferences);
    text("user_agent", s.user_agent);
    text("product_version", s.product_version);
    text("locale", s.locale);
    text("log_file", s.log_file);
    number("log_severity", s.log_severity);
    text("javascript_flags", s.javascript_flags);
    text("resources_dir_path", s.resources_dir_path);
    text("locales_dir_path", s.locales_dir_path);
    number("pack_loading_disabled", s.pack_loading_disabled);
    number("remote_debugging_port", s.remote_debugging_port);
    number("uncaught_exception_stack_size", s.uncaught_exception_stack_size);
    number("ignore_certificate_errors", s.ignore_certificate_errors);
    number("background_color", s.background_color);
    text("accept_language_list", s.accept_language_list);
}

// Copies at most capacity-1 bytes and always terminates, but returns the full length, so a caller
// can measure first: "abcdef" with capacity 4 leaves "abc" and returns 6, and a null buffer or
// zero capacity copies nothing.
size_t CopyOut(const std::string& text, char* buffer, size_t capacity) {
    if (buffer && capacity > 0) {
        size_t count = text.size() < capacity - 1 ? text.size() : capacity - 1;
        std::memcpy(buffer, text.data(), count);
        buffer[count] = '\0';
    }
    return text.size();
}

// The hash to return; each distinct text is kept for the library's lifetime, as the contract
// asks of the returned pointer.
const char* HashText() {
    // A std::set node never moves once inserted, so the c_str of any text returned earlier stays
    // valid while other texts are added.
    static std::mutex hashMutex;
    static std::set<std::string> returned;
    std::string chosen = Variant("hash");
    if (chosen.empty()) chosen = ORV_ENGINE_INTERFACE_VERSION;
    std::lock_guard<std::mutex> lock(hashMutex);
    return returned.insert(chosen).first->c_str();
}

}  // namespace

const char* ORV_CDECL cef_api_hash(int entry) {
    Record("cef_api_hash" + Field("entry", entry));
    return HashText();
}

void ORV_CDECL cef_enable_highdpi_support() { Record("CefEnableHighDPISupport"); }

// Without the variant the result is -1; otherwise it goes through atoi, so a text that is not a
// number gives 0.
int ORV_CDECL cef_execute_process(const CefMainArgs* args, CefApp* application, void* sandbox_info) {
    Record("CefExecuteProcess" + HexField("instance", reinterpret_cast<uintptr_t>(args ? args->instance : nullptr)));
    std::string result = Variant("execute_process");
    return result.empty() ? -1 : std::atoi(result.c_str());
}

int ORV_CDECL cef_initialize(const CefMainArgs* args, const CefSettings* settings, CefApp* application,
                             void* sandbox_info) {
    // Recorded before any check, so even a call that is rejected or held appears in the records.
    Record("CefInitialize" + HexField("instance", reinterpret_cast<uintptr_t>(args ? args->instance : nullptr)));
    // An engine slow to start: held while the variant says so (at most a minute).
    for (int i = 0; i < 6000 && Variant("initialize") == "hold"; ++i) Sleep(10);
    std::lock_guard<std::mutex> lock(EngineMutex);
    // A wrong settings size, null arguments or a second start while the UI thread runs fail before
    // anything but the call line is recorded.
    if (!args || !settings || settings->size != sizeof(CefSettings) || UiThreadRunning()) return 0;
    RecordSettings(*settings);
    // An empty process type is passed, and the callback runs on the caller's thread, so its
    // switches are recorded even when the next line fails the start.
    if (application) {
        CefRefPtr<CefCommandLine> commandLine = new StandInCommandLine;
        application->OnBeforeCommandLineProcessing(CefString(), commandLine);
    }
    if (Variant("initialize") == "fail" || !settings->multi_threaded_message_loop) return 0;
    // The application and user agent are stored and the browsers reset before StartUiThread, so
    // the new thread's first callbacks see this run's state.
    Application = application;
    SetUserAgent(settings->user_agent.ToWString());
    ResetBrowsers();
    return StartUiThread() ? 1 : 0;
}

void ORV_CDECL cef_shutdown() {
    Record("CefShutdown");
    // From a callback the UI thread would wait for itself; the real engine forbids it too.
    if (OnUiThread()) return;
    std::lock_guard<std::mutex> lock(EngineMutex);
    // Requests deliver their callbacks on the UI thread, so they are cancelled and their threads
    // awaited while that thread still runs.
    CancelAllUrlRequests();
    // Browsers still open are closed as part of stopping the thread, so their OnBeforeClose
    // callbacks still arrive on it.
    StopUiThread([] { CloseAllBrowsers(); });
    ResetBrowsers();
    Application = nullptr;
}

void ORV_CDECL cef_close_for_exit(int timeout_ms) { Record("CefCloseForExit" + Field("timeout_ms", timeout_ms)); }

void ORV_CDECL cef_do_message_loop_work() { ++LoopWorkCalls; }

int ORV_CDECL cef_browser_host_create_browser(const CefWindowInfo* window_info, CefClient* client, const CefString* url,
                                              const CefBrowserSettings* settings, CefDictionaryValue* extra_info,
                                              CefRequestContext* request_context) {
    if (!window_info || !settings || window_info->size != sizeof(CefWindowInfo) ||
        settings->size != sizeof(CefBrowserSettings))
        return 0;
    // Only whether extra_info and a request context were given is passed on, for the 0|1 fields of
    // the CreateBrowser record.
    return CreateBrowser(*window_info, client, url ? url->ToString() : std::string(), *settings, extra_info != nullptr,
                         request_context != nullptr)
               ? 1
               : 0;
}

CefRequest* ORV_CDECL cef_request_create() { return NewRequest(); }

CefURLRequest* ORV_CDECL cef_urlrequest_create(CefRequest* request, CefURLRequestClient* client,
                                               CefRequestContext* request_context) {
    return StartUrlRequest(request, client);
}

STANDIN_EXPORT size_t ORV_CDECL StandIn_GetRecords(char* buffer, size_t capacity) {
    return CopyOut(AllRecords(), buffer, capacity);
}

STANDIN_EXPORT void ORV_CDECL StandIn_ClearRecords() { ClearRecords(); }

// "refuse-create" and "hold-create" take no browser and run on the caller's thread; all other
// verbs need an integer browser and run on the UI thread, e.g. "title 3 My Page" gives verb
// "title", browser 3 and arguments "My Page".
STANDIN_EXPORT int ORV_CDECL StandIn_Drive(const char* command) {
    std::istringstream in(command ? command : "");
    std::string verb;
    in >> verb;
    if (verb == "refuse-create") {
        int count = -1;
        // A missing or negative count is rejected without changing anything.
        if (!(in >> count) || count < 0) return 0;
        RefuseCreations(count);
        return 1;
    }
    if (verb == "hold-create") {
        int hold = -1;
        if (!(in >> hold) || (hold != 0 && hold != 1)) return 0;
        HoldCreations(hold == 1);
        return 1;
    }
    int browser = 0;
    if (!(in >> browser)) return 0;
    std::string arguments;
    // Only one space is dropped, so in "status 3  x" the argument is " x".
    if (in.peek() == ' ') in.get();  // one separator; the rest is the argument, spaces and all
    std::getline(in, arguments);
    bool done = false;
    bool ran = RunOnUiThread([&] { done = DriveBrowser(verb, browser, arguments); });
    // Without a running UI thread nothing runs and the result is 0, as it is for a command
    // DriveBrowser refused.
    return ran && done ? 1 : 0;
}

STANDIN_EXPORT size_t ORV_CDECL StandIn_Query(const char* question, char* buffer, size_t capacity) {
    std::istringstream in(question ? question : "");
    std::string what;
    in >> what;
    std::string answer;
    // ui-thread and loop-work are answered on the caller's thread; the other questions go to the
    // UI thread and stay empty, returning length 0, when it is not running or no browser number
    // follows.
    if (what == "ui-thread") {
        answer = std::to_string(UiThreadId());
    } else if (what == "loop-work") {
        answer = std::to_string(LoopWorkCalls.load());
    } else if (what == "browsers") {
        RunOnUiThread([&] { answer = std::to_string(OpenBrowserCount()); });
    } else {
        int browser = 0;
        if (in >> browser) RunOnUiThread([&] { QueryBrowser(what, browser, answer); });
    }
    return CopyOut(answer, buffer, capacity);
}

// A null URL is treated as the empty one.
STANDIN_EXPORT uint32_t ORV_CDECL StandIn_PageColor(const char* url) { return PageColor(url ? url : ""); }
