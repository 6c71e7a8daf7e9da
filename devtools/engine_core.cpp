#include "engine_core.h"

#include <objbase.h>
#include <windows.h>

#include <map>
#include <memory>
#include <mutex>

#include "browser_process.h"
#include "devtools_browser.h"
#include "image_decoder.h"
#include "protocol_connection.h"
#include "ui_thread.h"
#include "url_request.h"

namespace devtools {
namespace {

const unsigned BrowserStartTimeoutMs = 30000;
const unsigned ConnectTimeoutMs = 10000;

std::mutex StateMutex;  // guards the pointers below, not the objects' own work
std::shared_ptr<ProtocolConnection> Connection;
std::unique_ptr<BrowserProcess> Browser;
std::wstring LogPath;

std::shared_ptr<ProtocolConnection> CurrentConnection() {
    std::lock_guard<std::mutex> lock(StateMutex);
    return Connection;
}

// The connection's reader thread hands each event to the UI thread; the event's parameters
// are kept alive by a reference of the task's own (jansson's counts are atomic), also when the
// task is dropped unrun.
using JsonRef = std::shared_ptr<json_t>;

JsonRef Keep(json_t* value) { return JsonRef(json_incref(value), [](json_t* v) { json_decref(v); }); }

// Screencast frames are acknowledged as they arrive, so the browser renders the next one while
// this one is decoded; a frame that a newer one of its page overtook in the UI thread's queue
// is dropped unseen. The UI thread thus always decodes the newest frame, and input never
// waits for a backlog of old ones.
std::mutex FrameMutex;
std::map<std::string, uint64_t> NewestFrame;  // by session

void OnScreencastFrame(const std::string& sessionId, json_t* params) {
    uint64_t number;
    {
        std::lock_guard<std::mutex> lock(FrameMutex);
        number = ++NewestFrame[sessionId];
    }
    json_int_t frameSession = json_integer_value(json_object_get(params, "sessionId"));
    SendCommand("Page.screencastFrameAck", json_pack("{s:I}", "sessionId", frameSession), sessionId);
    JsonRef kept = Keep(params);
    engine_ui::PostTask([sessionId, kept, number] {
        {
            std::lock_guard<std::mutex> lock(FrameMutex);
            if (NewestFrame[sessionId] != number) return;
        }
        RouteEvent("Page.screencastFrame", sessionId, kept.get());
    });
}

void OnConnectionEvent(const std::string& method, const std::string& sessionId, json_t* params) {
    if (method == "Page.screencastFrame") return OnScreencastFrame(sessionId, params);
    if (method == "Target.detachedFromTarget") {
        const char* ended = json_string_value(json_object_get(params, "sessionId"));
        std::lock_guard<std::mutex> lock(FrameMutex);
        if (ended) NewestFrame.erase(ended);
    }
    JsonRef kept = Keep(params);
    engine_ui::PostTask([method, sessionId, kept] { RouteEvent(method, sessionId, kept.get()); });
}

void OnDisconnect() {
    EngineLog("the browser closed the connection");
    engine_ui::PostTask([] { CloseAllBrowsers(); });
}

// Process exit: the other threads are gone and the loader lock is held, so there is nothing to
// wait for and nothing that may be waited on.
bool ProcessTerminating() {
    using Query = BOOLEAN(WINAPI*)();
    static Query query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    return query && query();
}

}  // namespace

void EngineLog(const std::string& line) {
    std::wstring path;
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        path = LogPath;
    }
    if (path.empty()) return;
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::string text = "[devtools] " + line + "\r\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

bool StartEngine(const EngineOptions& options, std::string* error) {
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        LogPath = options.logFile;
    }
    auto fail = [&](const std::string& reason) {
        *error = reason;
        EngineLog("start failed: " + reason);
        return false;
    };
    BrowserSettings settings;
    if (!ReadBrowserSettings(options.runtimeDir, &settings, error)) return fail(*error);
    settings.extraArguments += options.extraArguments;
    auto process = std::make_unique<BrowserProcess>();
    if (!process->Start(settings, options.profileDir, BrowserStartTimeoutMs, error)) return fail(*error);
    auto connection = std::make_shared<ProtocolConnection>();
    Dispatcher dispatcher;
    dispatcher.onEvent = OnConnectionEvent;
    dispatcher.onDisconnect = OnDisconnect;
    // The UI thread runs first, so that no event of the connection is dropped.
    if (!engine_ui::StartUiThread()) return fail("the engine is already running");
    engine_ui::PostTask([] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); });
    if (!connection->Open(process->WebSocketUrl(), dispatcher, ConnectTimeoutMs, error)) {
        engine_ui::StopUiThread([] { CoUninitialize(); });
        return fail(*error);
    }
    // New targets and their titles and addresses are reported on the browser's session.
    json_t* discovered =
        connection->Call("Target.setDiscoverTargets", json_pack("{s:b}", "discover", 1), "", ConnectTimeoutMs, error);
    if (!discovered) {
        connection->Close();
        engine_ui::StopUiThread([] { CoUninitialize(); });
        return fail(*error);
    }
    json_decref(discovered);
    std::string url = process->WebSocketUrl();
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        Connection = connection;
        Browser = std::move(process);
    }
    EngineLog("attached to " + url);
    return true;
}

void StopEngine() {
    if (ProcessTerminating()) return;
    // No report may be left for the UI thread once it is gone.
    CancelAllUrlRequests();
    engine_ui::StopUiThread([] {
        CloseAllBrowsers();
        ReleaseImageDecoder();
        CoUninitialize();
    });
    std::shared_ptr<ProtocolConnection> connection;
    std::unique_ptr<BrowserProcess> process;
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        connection.swap(Connection);
        process.swap(Browser);
    }
    // Closing joins the connection's reader thread, which cannot end while the caller holds
    // the loader lock (a module unloaded by FreeLibrary shuts the engine down from DllMain).
    // A thread of its own closes both once the lock is free, and keeps this library loaded
    // until it is done.
    auto parting = std::make_shared<std::pair<std::shared_ptr<ProtocolConnection>, std::unique_ptr<BrowserProcess>>>(
        std::move(connection), std::move(process));
    engine_ui::StartLibraryThread([parting] {
        if (parting->first) parting->first->Close();
        if (parting->second) parting->second->Stop();
    });
}

bool EngineRunning() { return CurrentConnection() != nullptr; }

void SendCommand(const char* method, json_t* params, const std::string& sessionId, UiResultHandler onResult) {
    std::shared_ptr<ProtocolConnection> connection = CurrentConnection();
    if (!connection) {
        json_decref(params);
        if (onResult) {
            JsonRef error(json_pack("{s:s}", "message", "connection closed"), [](json_t* v) { json_decref(v); });
            engine_ui::PostTask([onResult, error] { onResult(nullptr, error.get()); });
        }
        return;
    }
    ResultHandler handler;
    if (onResult) {
        handler = [onResult](json_t* result, json_t* error) {
            JsonRef keptResult = Keep(result), keptError = Keep(error);
            engine_ui::PostTask([onResult, keptResult, keptError] { onResult(keptResult.get(), keptError.get()); });
        };
    }
    connection->Send(method, params, sessionId, std::move(handler));
}

}  // namespace devtools
