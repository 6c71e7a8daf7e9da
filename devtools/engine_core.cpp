#include "engine_core.h"

#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "browser_process.h"
#include "devtools_browser.h"
#include "frame_pipeline.h"
#include "image_decoder.h"
#include "process_end.h"
#include "protocol_connection.h"
#include "ui_thread.h"
#include "url_request.h"

namespace devtools {
namespace {

const unsigned BrowserStartTimeoutMs = 30000;
const unsigned ConnectTimeoutMs = 10000;
// A browser that leaves this probe unanswered has hung: it is given up like one that quit.
LivenessProbe BrowserProbe() {
    LivenessProbe probe;
    probe.method = "Browser.getVersion";
    probe.intervalMs = 5000;
    probe.timeoutMs = 30000;
#ifdef ORV_LIVENESS_FROM_ENVIRONMENT
    // Test builds: "INTERVAL,TIMEOUT" in milliseconds, so a test of a hung browser need not
    // wait the players' half minute.
    char text[32];
    DWORD length = GetEnvironmentVariableA("ORV_LIVENESS_PROBE_MS", text, sizeof text);
    unsigned interval = 0, timeout = 0;
    if (length > 0 && length < sizeof text && sscanf(text, "%u,%u", &interval, &timeout) == 2 && interval > 0 &&
        timeout > 0) {
        probe.intervalMs = interval;
        probe.timeoutMs = timeout;
    }
#endif
    return probe;
}
// How often the exit's wait looks whether the browser has closed.
const unsigned ExitPollMs = 20;
// Commands held while a new browser starts, at most.
const size_t MaxParkedCommands = 256;

struct ParkedCommand {
    std::string method;
    json_t* params;
    std::string sessionId;
    UiResultHandler onResult;
    ResultHandler onArrival;
};

std::mutex StateMutex;  // guards the values below, not the objects' own work
std::shared_ptr<ProtocolConnection> Connection;
std::unique_ptr<BrowserProcess> Browser;
std::wstring LogPath;
EngineOptions Options;       // for starting the browser again
bool Restarting = false;     // a new browser is being started
bool Exiting = false;        // the process ends: no new browser
std::vector<ParkedCommand> Parked;  // sent once it runs

// The pages this engine made and the windows they opened, until the browser reports them gone:
// kept by the connection's reader thread, so that shutdown knows them even when their UI-thread
// callbacks never ran. A mutex of their own: answers may be handled while StateMutex is held
// (a command that fails at once is answered inside SendParked), and nothing is called under it.
std::mutex PagesMutex;
std::set<std::string> OwnedTargets;
size_t PendingPageCreates = 0;  // Target.createTarget commands not answered yet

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
// this one is decoded. A shown page's frames go to the frame worker, which decodes only the
// newest; without it, a frame that a newer one of its page overtook in the UI thread's queue
// is dropped unseen. Either way only the newest frame is decoded, and input never waits for a
// backlog of old ones.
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
    if (DeliverFrame(sessionId, params)) return;
    JsonRef kept = Keep(params);
    engine_ui::PostTask([sessionId, kept, number] {
        {
            std::lock_guard<std::mutex> lock(FrameMutex);
            if (NewestFrame[sessionId] != number) return;
        }
        RouteEvent("Page.screencastFrame", sessionId, kept.get());
    });
}

// A page that one of ours opened is ours too; a page is no one's once the browser destroyed it.
void NoteTargetLife(const std::string& method, json_t* params) {
    json_t* info = json_object_get(params, "targetInfo");
    const char* targetId = json_string_value(json_object_get(method == "Target.targetCreated" ? info : params, "targetId"));
    if (!targetId) return;
    std::lock_guard<std::mutex> lock(PagesMutex);
    if (method == "Target.targetDestroyed") {
        OwnedTargets.erase(targetId);
        return;
    }
    const char* opener = json_string_value(json_object_get(info, "openerId"));
    if (opener && OwnedTargets.count(opener)) OwnedTargets.insert(targetId);
}

// Pages of ours the browser lists, or is still making.
size_t OwnedTargetCount() {
    std::lock_guard<std::mutex> lock(PagesMutex);
    return OwnedTargets.size() + PendingPageCreates;
}

// After the UI thread closed its browsers: every page of ours the browser still lists is closed
// again until it is reported gone, for a bounded time. A page in the middle of being made or
// loaded can outlive a single close, and a page made or opened after the UI thread ended had no
// close at all; in an attached browser such a page would stay open for as long as it runs.
void CloseOwnedTargets(ProtocolConnection& connection) {
    const DWORD RetryMs = 500, GiveUpMs = 3000;
    DWORD start = GetTickCount(), lastClose = start;
    while (OwnedTargetCount() > 0 && connection.IsOpen() && GetTickCount() - start < GiveUpMs) {
        Sleep(50);
        if (GetTickCount() - lastClose < RetryMs) continue;
        lastClose = GetTickCount();
        std::set<std::string> left;
        {
            std::lock_guard<std::mutex> lock(PagesMutex);
            left = OwnedTargets;
        }
        for (const std::string& targetId : left) {
            EngineLog("closing again a page left open at shutdown: " + targetId);
            connection.Send("Target.closeTarget", json_pack("{s:s}", "targetId", targetId.c_str()));
        }
    }
    if (size_t left = OwnedTargetCount()) EngineLog(std::to_string(left) + " page(s) of ours still open at shutdown");
}

void OnConnectionEvent(const std::string& method, const std::string& sessionId, json_t* params) {
    if (method == "Page.screencastFrame") return OnScreencastFrame(sessionId, params);
    if (method == "Browser.downloadWillBegin") {
        const char* url = json_string_value(json_object_get(params, "url"));
        std::string shown = url ? std::string(url).substr(0, 200) : std::string();
        return EngineLog("a page asked to download " + shown + ": refused");
    }
    // The browser's own word on it: "canceled" (a download that went through would say "completed").
    if (method == "Browser.downloadProgress") {
        const char* state = json_string_value(json_object_get(params, "state"));
        if (state && std::string(state) != "inProgress") EngineLog(std::string("the browser ended a download: ") + state);
        return;
    }
    if (method == "Target.targetCreated" || method == "Target.targetDestroyed") NoteTargetLife(method, params);
    if (method == "Target.detachedFromTarget") {
        const char* ended = json_string_value(json_object_get(params, "sessionId"));
        std::lock_guard<std::mutex> lock(FrameMutex);
        if (ended) NewestFrame.erase(ended);
    }
    JsonRef kept = Keep(params);
    engine_ui::PostTask([method, sessionId, kept] { RouteEvent(method, sessionId, kept.get()); });
}

// The browser quit, crashed or hung: every page is reported closed, and the next new browser
// starts a new one (RestartBrowserIfGone).
void OnDisconnect() {
    EngineLog("the browser closed the connection or stopped answering");
    engine_ui::PostTask([] { CloseAllBrowsers(); });
}

// Pages may not save files nor use the player's devices, location or notifications: the
// browser refuses for every page, and no prompt waits for an answer nobody can give.
void RefusePageRequests(ProtocolConnection& connection) {
    connection.Send("Browser.setDownloadBehavior", json_pack("{s:s, s:b}", "behavior", "deny", "eventsEnabled", 1));
    for (const char* permission : {"camera", "microphone", "geolocation", "notifications", "midi", "push",
                                    "background-sync", "clipboard-read", "display-capture", "idle-detection"})
        connection.Send("Browser.setPermission",
                        json_pack("{s:{s:s}, s:s}", "permission", "name", permission, "setting", "denied"));
}

std::string Endpoint(const BrowserProcess& process) {
    return process.OverPipe() ? std::string("the launched browser's DevTools pipe") : process.WebSocketUrl();
}

// Finds or launches the browser and opens the connection to it, as the settings say.
bool ConnectBrowser(const EngineOptions& options, std::unique_ptr<BrowserProcess>* process,
                    std::shared_ptr<ProtocolConnection>* connection, std::string* error) {
    BrowserSettings settings;
    if (!ReadBrowserSettings(options.runtimeDir, &settings, error)) return false;
    settings.extraArguments += options.extraArguments;
    *process = std::make_unique<BrowserProcess>();
    if (!(*process)->Start(settings, options.profileDir, BrowserStartTimeoutMs, error)) return false;
    *connection = std::make_shared<ProtocolConnection>();
    Dispatcher dispatcher;
    dispatcher.onEvent = OnConnectionEvent;
    dispatcher.onDisconnect = OnDisconnect;
    bool opened = (*process)->OverPipe()
                      ? (*connection)->Open((*process)->TakePipe(), dispatcher, error, BrowserProbe())
                      : (*connection)->Open((*process)->WebSocketUrl(), dispatcher, ConnectTimeoutMs, error, BrowserProbe());
    if (!opened) return false;
    // New targets and their titles and addresses are reported on the browser's session.
    json_t* discovered =
        (*connection)->Call("Target.setDiscoverTargets", json_pack("{s:b}", "discover", 1), "", ConnectTimeoutMs, error);
    if (!discovered) {
        (*connection)->Close();
        return false;
    }
    json_decref(discovered);
    RefusePageRequests(**connection);
    return true;
}

void SendParked(const std::shared_ptr<ProtocolConnection>& connection, std::vector<ParkedCommand>& parked);
void FailOnUiThread(json_t* params, const UiResultHandler& onResult, const ResultHandler& onArrival);

// On a thread of its own: ends what is left of the old browser and starts a new one; the
// commands sent meanwhile go to it, or fail when it does not start.
void RestartBrowser() {
    std::shared_ptr<ProtocolConnection> oldConnection;
    std::unique_ptr<BrowserProcess> oldProcess;
    EngineOptions options;
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        oldConnection = Connection;
        oldProcess = std::move(Browser);
        options = Options;
    }
    if (oldConnection) oldConnection->Close();
    if (oldProcess) oldProcess->Stop();
    std::unique_ptr<BrowserProcess> process;
    std::shared_ptr<ProtocolConnection> connection;
    std::string error;
    bool started = ConnectBrowser(options, &process, &connection, &error);
    EngineLog(started ? "started the browser again: " + Endpoint(*process) : "the browser did not start again: " + error);
    std::vector<ParkedCommand> parked;
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        bool stopped = !Connection;  // the engine was shut down meanwhile
        if (started && !stopped) {
            std::lock_guard<std::mutex> pages(PagesMutex);
            OwnedTargets.clear();  // the old browser's, gone with it
            Connection = connection;
            Browser = std::move(process);
            connection = nullptr;
        }
        Restarting = false;
        parked.swap(Parked);
        // Sent in order before anything that comes after the switch.
        SendParked(started && !stopped ? Connection : nullptr, parked);
    }
    if (connection) connection->Close();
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
        Options = options;
    }
    {
        std::lock_guard<std::mutex> lock(PagesMutex);
        OwnedTargets.clear();
        PendingPageCreates = 0;
    }
    // The UI thread runs first, so that no event of the connection is dropped.
    if (!engine_ui::StartUiThread()) {
        *error = "the engine is already running";
        EngineLog("start failed: " + *error);
        return false;
    }
    engine_ui::PostTask([] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); });
    SetFrameLog(EngineLog);
    if (!StartFrameWorker()) EngineLog("no frame worker: frames are decoded on the UI thread");
    std::unique_ptr<BrowserProcess> process;
    std::shared_ptr<ProtocolConnection> connection;
    if (!ConnectBrowser(options, &process, &connection, error)) {
        connection.reset();
        process.reset();
        engine_ui::StopUiThread([] { CoUninitialize(); });
        StopFrameWorker();
        EngineLog("start failed: " + *error);
        return false;
    }
    std::string url = Endpoint(*process);
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        Connection = connection;
        Browser = std::move(process);
        Exiting = false;
    }
    EngineLog("attached to " + url + "; JPEG frames decoded by " + JpegDecoderVersion());
    return true;
}

void RestartBrowserIfGone() {
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        if (!Connection || Connection->IsOpen() || Restarting || Exiting) return;
        Restarting = true;
    }
    EngineLog("the browser is gone: starting it again");
    engine_ui::StartLibraryThread(RestartBrowser);
}

void StopEngine() {
    if (ProcessEnding()) return;
    // No report may be left for the UI thread once it is gone.
    CancelAllUrlRequests();
    engine_ui::StopUiThread([] {
        CloseAllBrowsers();
        ReleaseImageDecoder();
        CoUninitialize();
    });
    StopFrameWorker();  // after the browsers, whose frame streams are closed by now
    std::shared_ptr<ProtocolConnection> connection;
    std::unique_ptr<BrowserProcess> process;
    std::vector<ParkedCommand> parked;
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        connection.swap(Connection);
        process.swap(Browser);
        parked.swap(Parked);
    }
    for (ParkedCommand& command : parked) {
        json_decref(command.params);
        if (command.onArrival) command.onArrival(nullptr, nullptr);
    }
    // Closing joins the connection's reader thread, which cannot end while the caller holds
    // the loader lock (a module unloaded by FreeLibrary shuts the engine down from DllMain).
    // A thread of its own closes both once the lock is free, and keeps this library loaded
    // until it is done.
    auto parting = std::make_shared<std::pair<std::shared_ptr<ProtocolConnection>, std::unique_ptr<BrowserProcess>>>(
        std::move(connection), std::move(process));
    engine_ui::StartLibraryThread([parting] {
        if (parting->first) CloseOwnedTargets(*parting->first);
        if (parting->first) parting->first->Close();
        if (parting->second) parting->second->Stop();
    });
}

bool EngineRunning() { return CurrentConnection() != nullptr; }

void CloseBrowserForExit(unsigned timeoutMs) {
    std::shared_ptr<ProtocolConnection> connection;
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        if (Exiting) return;
        Exiting = true;
        if (Browser && Browser->Launched()) connection = Connection;
    }
    if (!connection || !connection->IsOpen()) return;
    EngineLog("the game is ending: the browser is asked to close");
    connection->Send("Browser.close", nullptr, "", {});
    // The connection ends when the browser does, over a pipe as over a port.
    DWORD start = GetTickCount();
    while (connection->IsOpen() && GetTickCount() - start < timeoutMs) Sleep(ExitPollMs);
    EngineLog(connection->IsOpen() ? "the browser did not close in time: it ends with the game"
                                   : "the browser closed in " + std::to_string(GetTickCount() - start) + " ms");
}

namespace {

// onArrival, when given, runs on the connection's reader thread before onResult is posted.
void SendOn(const std::shared_ptr<ProtocolConnection>& connection, const char* method, json_t* params,
            const std::string& sessionId, UiResultHandler onResult, ResultHandler onArrival = {}) {
    ResultHandler handler;
    if (onResult || onArrival) {
        handler = [onResult, onArrival](json_t* result, json_t* error) {
            if (onArrival) onArrival(result, error);
            if (!onResult) return;
            JsonRef keptResult = Keep(result), keptError = Keep(error);
            engine_ui::PostTask([onResult, keptResult, keptError] { onResult(keptResult.get(), keptError.get()); });
        };
    }
    connection->Send(method, params, sessionId, std::move(handler));
}

void FailOnUiThread(json_t* params, const UiResultHandler& onResult, const ResultHandler& onArrival) {
    json_decref(params);
    if (onArrival) onArrival(nullptr, nullptr);
    if (onResult) {
        JsonRef error(json_pack("{s:s}", "message", "connection closed"), [](json_t* v) { json_decref(v); });
        engine_ui::PostTask([onResult, error] { onResult(nullptr, error.get()); });
    }
}

void SendParked(const std::shared_ptr<ProtocolConnection>& connection, std::vector<ParkedCommand>& parked) {
    for (ParkedCommand& command : parked) {
        if (connection)
            SendOn(connection, command.method.c_str(), command.params, command.sessionId, command.onResult,
                   command.onArrival);
        else FailOnUiThread(command.params, command.onResult, command.onArrival);
    }
    parked.clear();
}

void SendNoting(const char* method, json_t* params, const std::string& sessionId, UiResultHandler onResult,
                ResultHandler onArrival) {
    std::shared_ptr<ProtocolConnection> connection;
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        // While a new browser starts, commands wait for it (a new page's first ones among them).
        if (Restarting && Parked.size() < MaxParkedCommands) {
            Parked.push_back({method, params, sessionId, onResult, onArrival});
            return;
        }
        connection = Connection;
    }
    if (!connection) return FailOnUiThread(params, onResult, onArrival);
    SendOn(connection, method, params, sessionId, std::move(onResult), std::move(onArrival));
}

}  // namespace

void SendCommand(const char* method, json_t* params, const std::string& sessionId, UiResultHandler onResult) {
    SendNoting(method, params, sessionId, std::move(onResult), {});
}

void CreatePageTarget(UiResultHandler onCreated) {
    {
        std::lock_guard<std::mutex> lock(PagesMutex);
        ++PendingPageCreates;
    }
    SendNoting("Target.createTarget", json_pack("{s:s}", "url", "about:blank"), "", std::move(onCreated),
               [](json_t* result, json_t*) {
                   const char* targetId = json_string_value(json_object_get(result, "targetId"));
                   std::lock_guard<std::mutex> lock(PagesMutex);
                   --PendingPageCreates;
                   if (targetId) OwnedTargets.insert(targetId);
               });
}

void CloseTarget(const std::string& targetId, UiResultHandler onResult) {
    SendCommand("Target.closeTarget", json_pack("{s:s}", "targetId", targetId.c_str()), "", std::move(onResult));
}

}  // namespace devtools
