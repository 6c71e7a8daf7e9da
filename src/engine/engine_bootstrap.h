#pragma once
// The worker thread: install flow, then the engine's start; and the engine facade the host
// hooks use. A null manager means the engine is not ready.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/cef/cef.h"

class CBrowserManager;

// The engine application: adds the system's switches while the engine starts.
class DxCefApp : public CefApp {
public:
    void OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine) override;

private:
    IMPLEMENT_REFCOUNTING(DxCefApp);
};

// The browser manager once the engine runs (acquire); null until then.
CBrowserManager* BrowserManager();
inline bool EngineReady() { return BrowserManager() != nullptr; }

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
// Module unload: the manager's Destroy, then the engine's shutdown.
void ShutdownEngine();
