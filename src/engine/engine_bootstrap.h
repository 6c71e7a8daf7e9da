#pragma once
// The worker thread: install flow, then the engine's start; and the engine facade the host
// hooks use. A null manager means the engine is not ready.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "core/call_conv.h"
#include "engine/cef/cef.h"

class CBrowserManager;

// The engine application: adds the system's switches while the engine starts.
class DxCefApp : public CefApp {
public:
    void OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine) override;

private:
    IMPLEMENT_REFCOUNTING(DxCefApp);
};

// The browser manager once the engine runs (acquire); null until then. For the render thread,
// whose frames unload never overlaps (its hooks are out first).
CBrowserManager* BrowserManager();
inline bool EngineReady() { return BrowserManager() != nullptr; }

// The manager for any other thread (other plug-ins): unload waits for every hold to end
// before it frees the manager, and a hold taken after that finds none. Keep holds short.
class BrowserManagerHold {
public:
    BrowserManagerHold();
    ~BrowserManagerHold();
    BrowserManagerHold(const BrowserManagerHold&) = delete;
    BrowserManagerHold& operator=(const BrowserManagerHold&) = delete;
    CBrowserManager* Manager() const { return manager_; }

private:
    CBrowserManager* manager_;
};

// Stores a complete manager as the process's (the bootstrap's last step). False, with nothing
// stored, once unload has begun.
bool PublishBrowserManager(CBrowserManager* manager);
// Takes the manager out of reach, waits for the holds, and destroys it. False when there was none.
bool DestroyBrowserManager();

// The worker thread's life as unload sees it. StartWorker counts the thread before it exists;
// the worker calls WorkerEnded as its last step.
bool StartWorker(void(ORV_CDECL* procedure)(void*), void* argument);
void WorkerEnded();
bool WorkerRunning();
// How long unload waits for a running worker before it leaves it behind.
constexpr DWORD WorkerExitWaitMs = 2000;

// Loads, checks and starts the engine and publishes the manager. On failure, *error (when
// given) is the message for the player.
bool StartEngine(const char** error = nullptr);
// The switches the engine starts with, in order (name, value; empty value: none).
std::vector<std::pair<std::string, std::string>> EngineSwitches();
void FillEngineSettings(CefSettings& settings);

// The engine's message-loop work, once per window message.
void EngineMessageLoopWork();
// Hides and unfocuses every tab's browser.
void HideAllPages();
// The page cursor waiting to be applied for the active tab, taken (null when none).
HCURSOR TakePendingPageCursor();
// The longest the game's exit waits for the engine's browser to close and write its profile.
constexpr int BrowserExitWaitMs = 5000;
// The game is ending (its window is destroyed): the engine's browser closes in order, so that
// the player's sign-ins and cookies are kept. Waits at most BrowserExitWaitMs; nothing when the
// engine is not running.
void CloseEngineBrowserForExit();
// The cursor the active tab's page asked for last, null when it has not asked or there is no tab.
HCURSOR ActivePageCursor();
// Module unload. Stops a worker from starting the engine or publishing a manager, waits for it
// (at most WorkerExitWaitMs), then the manager's Destroy and the engine's shutdown. A worker
// still running after the wait is left behind with the module kept in memory: it shuts down
// an engine it started itself and never publishes a manager.
void ShutdownEngine();
