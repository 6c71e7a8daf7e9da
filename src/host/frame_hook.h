#pragma once
// The one-time set-up driven by the host's per-frame function: device hooks, the
// multiplayer client's chat command, the window subclass and the worker thread.
#include <windows.h>
#include <cstdint>

#include "core/call_conv.h"

// The attached "samp.dll" and its version row (1..5; 0 = none).
struct MultiplayerClientRecord {
    uintptr_t P1 = 0;
    uintptr_t P2 = 0;
    uintptr_t P3 = 0;
    HMODULE ClientModule = nullptr;
    int32_t ClientVersion = 0;
    uintptr_t RegisterCommand = 0;
};
extern MultiplayerClientRecord MultiplayerClient;

// The client's registration function, a method of its P2 object.
using RegisterCommandType = void(ORV_THISCALL*)(void* self, const char* name, void(ORV_CDECL* handler)(const char*));

uintptr_t ORV_CDECL GameFrameHook();
// The worker thread, started once the set-up is done (a _beginthread procedure; the argument is
// not used): the runtime's install flow, then the engine, whose failure to start is shown.
void ORV_CDECL WorkerThread(void* argument);
void ORV_CDECL ChatCommandHandler(const char* parameters);
