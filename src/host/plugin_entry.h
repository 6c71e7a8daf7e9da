#pragma once
// Entry point and lifecycle of the module: host checks, the plugin folder, hooks in and out.
#include <windows.h>
#include <cstdint>
#include <string>

#include "core/call_conv.h"


// The host's per-frame function: no arguments, its result passed back.
using HostFrameFunctionType = uintptr_t(ORV_CDECL*)();
// Calls the host's own per-frame code once the frame hook is in.
extern HostFrameFunctionType FrameTrampoline;

// The attach sequence; true when the module is to stay loaded.
bool AttachPlugin(HMODULE instance);
// The detach sequence (only after the host was accepted). When the process is ending, the
// other threads are gone already and only the hooks are taken out: shutting ImGui's device
// objects or the engine down would wait for threads that no longer run.
void DetachPlugin(bool processTerminating);

// The plugin folder + "orvelane.json".
std::wstring ConfigPath();
// Saves the settings, with the open tabs for the next start. Game thread.
void SaveSettings();
