#pragma once
// Loads the engine library ("libcef.dll") from the runtime folder ("cef\" beside the module) at run time and binds every
// entry point of engine/cef/cef_exports.h before the first engine call, all or nothing. The
// engine functions of the interface headers (CefInitialize, CefBrowserHost::CreateBrowser, ...)
// forward to the bound entry points.
#include <windows.h>

#include <string>

// Loads and binds. False when the library cannot be loaded or lacks an entry point; nothing is
// bound then and the library is not kept. The error mode and the DLL search directory are
// restored before returning. True at once when already loaded.
bool LoadEngineLibrary();
// The same, from another folder (with a trailing separator).
bool LoadEngineLibraryFrom(const std::wstring& directory);
bool EngineLibraryLoaded();
// The loaded library, or null (tests reach the stand-in's extra exports through it).
HMODULE EngineLibraryModule();
// Unbinds and frees the library. Only after CefShutdown, or when the engine was never started:
// an engine still running would execute code that is gone.
void UnloadEngineLibrary();
