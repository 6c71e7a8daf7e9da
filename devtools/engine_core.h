#pragma once
// The engine's process-wide state: the browser it drives, the one protocol connection, and the
// hand-over of everything the connection delivers to the UI thread.
#include <jansson.h>

#include <functional>
#include <string>

namespace devtools {

struct EngineOptions {
    std::wstring runtimeDir;    // this library's folder, with a trailing separator
    std::wstring profileDir;    // the launched browser's profile
    std::wstring logFile;       // empty: no log
    std::wstring extraArguments;  // the application's switches, for a launched browser
};

// Finds or launches the browser, connects, and starts the UI thread. False (the reason in the
// log and in *error) when any of it fails; nothing is left running then.
bool StartEngine(const EngineOptions& options, std::string* error);
// Closes every browser on the UI thread, stops it, and ends the connection and a launched
// browser without waiting for their threads (see the definition).
void StopEngine();
bool EngineRunning();
// The process is about to end: asks a browser the engine launched to close, so that it writes
// its profile (cookies, sign-ins), and returns once it has closed or after timeoutMs. No browser
// is started again afterwards. An attached browser is left as it is. Any thread but the UI thread.
void CloseBrowserForExit(unsigned timeoutMs);
// Any thread: when the browser quit or hung, starts a new one in the background; commands sent
// until it runs are held for it. Called before a new page is created.
void RestartBrowserIfGone();

// Called on the UI thread with the command's result or error (borrowed for the call).
using UiResultHandler = std::function<void(json_t* result, json_t* error)>;
// Sends a command (params stolen); onResult, when given, runs on the UI thread. From any thread.
void SendCommand(const char* method, json_t* params, const std::string& sessionId = "",
                 UiResultHandler onResult = {});
// Target.createTarget for a new blank page, by SendCommand. The page is the engine's from the
// browser's answer on: shutdown closes it even when onCreated never ran.
void CreatePageTarget(UiResultHandler onCreated);
// Target.closeTarget for a page target, by SendCommand.
void CloseTarget(const std::string& targetId, UiResultHandler onResult = {});

// One line in the engine's log file ("debug.txt").
void EngineLog(const std::string& line);

}  // namespace devtools
