#pragma once
// Entry point and lifecycle of the module: host checks, PluginDir, hooks in and out.
#include <windows.h>
#include <string>

// The module's own instance handle, stored first thing on attach.
extern HMODULE ModuleHandle;
// Directory of the module's file, with its trailing separator. Set once on attach.
extern std::wstring PluginDir;

// The attach sequence; true when the module is to stay loaded.
bool AttachPlugin(HMODULE instance);
// The detach sequence (only after the host was accepted).
void DetachPlugin();

// PluginDir + "orvelane.json".
std::wstring ConfigPath();
