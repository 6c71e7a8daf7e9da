#pragma once
// The application object and the engine's process-wide functions.
#include "engine/cef/cef_base.h"
#include "engine/cef/cef_string.h"
#include "engine/cef/cef_types.h"

// The switches the engine starts with. Engine-implemented.
class CefCommandLine : public virtual CefBaseRefCounted {
public:
    // "--name".
    virtual void AppendSwitch(const CefString& name) = 0;
    // "--name=value".
    virtual void AppendSwitchWithValue(const CefString& name, const CefString& value) = 0;
    virtual bool HasSwitch(const CefString& name) = 0;
    virtual CefString GetSwitchValue(const CefString& name) = 0;
};

// Opaque to the module: it registers no custom schemes and no process handlers.
class CefSchemeRegistrar;
class CefResourceBundleHandler : public virtual CefBaseRefCounted {};
class CefBrowserProcessHandler : public virtual CefBaseRefCounted {};
class CefRenderProcessHandler : public virtual CefBaseRefCounted {};

// Implemented by the module, handed to CefExecuteProcess and CefInitialize.
class CefApp : public virtual CefBaseRefCounted {
public:
    // While the engine starts the browser process, on the thread that called CefInitialize:
    // the last chance to add switches. process_type is empty for the browser process.
    virtual void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) {}
    virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) {}
    virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// The process-wide functions, implemented by the module's engine loader (engine_library.cpp),
// which forwards them to the loaded library. Before the library is loaded they fail safely:
// null, false, 0, or nothing.

// The engine's API hash as 40 lower-case hex digits (entry 0), or null.
const char* CefApiHash(int entry);
void CefEnableHighDPISupport();
// Negative: this is the browser process and it should go on; 0 or more: a sub-process that ran
// and ended with that code, or a refusal.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);
// Starts the engine. With multi_threaded_message_loop the engine runs its own UI thread, where
// every handler is called from then on. OnBeforeCommandLineProcessing runs inside this call.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);
// Stops the engine: browsers still open are closed first. Call once, after every browser close
// was requested.
void CefShutdown();
// The process ends next: lets the engine's browser close and write its profile, waiting for it
// at most timeoutMs.
void CefCloseForExit(int timeoutMs);
// One slice of the engine's message-loop work; cheap, and unused with a multi-threaded loop.
void CefDoMessageLoopWork();
