#pragma once
// The worker thread: install flow, then the engine's start; and the engine facade the host
// hooks use. A null manager means the engine is not ready.
#include <windows.h>

#include "host/call_conv.h"

class CBrowserManager;

// The browser manager once the engine runs (acquire); null until then.
CBrowserManager* BrowserManager();
inline bool EngineReady() { return BrowserManager() != nullptr; }

// Thread procedure for _beginthread; the argument is not used.
void ORV_CDECL WorkerThread(void* argument);

// The engine's message-loop work, once per window message.
void EngineMessageLoopWork();
// Hides and unfocuses every tab's browser.
void HideAllPages();
// The page cursor waiting to be applied for the active tab, taken (null when none).
HCURSOR TakePendingPageCursor();
