#pragma once
// Events for other plug-ins through the plain C interface (host/orvelane_c.h): their
// listeners, the engine's outcome, the overlay's state and the tabs they opened, delivered on
// the game's thread once per frame.
#include "host/orvelane_c.h"

// The table's entries; any thread.
int32_t ORVELANE_CALL PluginEngineState();
OrvelaneResult ORVELANE_CALL PluginAddListener(const OrvelaneListenerCallbacks* callbacks, void* user,
                                               OrvelaneListener* listener);
OrvelaneResult ORVELANE_CALL PluginRemoveListener(OrvelaneListener listener);
OrvelaneResult ORVELANE_CALL PluginOpenTab(const char* address, OrvelaneListener listener, OrvelaneTab* tab);

// The worker thread: the engine will not start in this run (ORVELANE_FAILED_*, the player's
// message or null). The engine's start needs no report: the published manager is it.
void ReportEngineFailed(int32_t reason, const char* message);

// The game's thread, once per frame: calls the listeners for what changed since the last call.
void DispatchPluginEvents();
