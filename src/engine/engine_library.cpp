/*
 * Loads the engine DLL from a folder at run time and resolves each export named by the
 * CEF_ENGINE_EXPORTS list into one table of function pointers, all or nothing. A release store of
 * EngineBound publishes the table and Bound() reads it with an acquire load, so the forwarding
 * functions below see either every pointer or none; with none they return 0, false or null, or do
 * nothing. LoadEngineLibrary must succeed before any engine call has an effect, and
 * UnloadEngineLibrary clears the flag before it empties the table and frees the module.
 */
#include "engine/engine_library.h"

#include <atomic>

#include "core/overlay.h"
#include "engine/cef/cef_exports.h"

namespace {

// The bound entry points; filled completely or not at all.
struct EngineEntryPoints {
// Each export the list names becomes a cdecl pointer field with that name, result and parameter
// list, null until bound.
#define ORV_ENGINE_POINTER(name, result, params) result(ORV_CDECL* name) params = nullptr;
    CEF_ENGINE_EXPORTS(ORV_ENGINE_POINTER)
#undef ORV_ENGINE_POINTER
};

EngineEntryPoints Engine;
HMODULE EngineModule = nullptr;
// Published after every pointer is bound, so a thread that sees it sees a complete table.
std::atomic<bool> EngineBound{false};

// Binds into a local table and copies it out only when every lookup succeeded; the first missing
// export returns false and leaves out unchanged.
bool BindAll(HMODULE library, EngineEntryPoints& out) {
    EngineEntryPoints bound;
// The export is looked up by its stringized name and cast through void* from the FARPROC that
// GetProcAddress returns to the field's own pointer type.
#define ORV_ENGINE_BIND(name, result, params)                                                          \
    bound.name = reinterpret_cast<result(ORV_CDECL*) params>(reinterpret_cast<void*>(GetProcAddress(library, #name))); \
    if (!bound.name) return false;
    CEF_ENGINE_EXPORTS(ORV_ENGINE_BIND)
#undef ORV_ENGINE_BIND
    out = bound;
    return true;
}

// The table when loaded, else null; callers fail safely on null.
const EngineEntryPoints* Bound() { return EngineBound.load(std::memory_order_acquire) ? &Engine : nullptr; }

}  // namespace

// The folder must end with a separator, because the file name is appended to it directly.
bool LoadEngineLibrary() { return LoadEngineLibraryFrom(Overlay().runtimeDir); }

bool LoadEngineLibraryFrom(const std::wstring& directory) {
    if (EngineLibraryLoaded()) return true;
    // Errors are reported by the caller's own message, not by system boxes.
    UINT previousMode = SetErrorMode(0);
    // The engine's own DLLs are found beside it.
    SetDllDirectoryW(directory.c_str());
    // The full path, so that a library of the same name elsewhere on the search path is never
    // taken instead.
    std::wstring path = directory + L"libcef.dll";
    HMODULE library = LoadLibraryW(path.c_str());
    // BindAll runs only on a loaded module; ok is false when either step fails.
    bool ok = library && BindAll(library, Engine);
    // Both settings are restored on success and on failure alike, in the reverse order of being
    // set.
    SetDllDirectoryW(nullptr);
    SetErrorMode(previousMode);
    if (!ok) {
        Engine = EngineEntryPoints();
        if (library) FreeLibrary(library);
        return false;
    }
    // The handle is stored before the release store, so a thread that sees the flag also sees the
    // handle.
    EngineModule = library;
    EngineBound.store(true, std::memory_order_release);
    return true;
}

bool EngineLibraryLoaded() { return EngineBound.load(std::memory_order_acquire); }

HMODULE EngineLibraryModule() { return EngineLibraryLoaded() ? EngineModule : nullptr; }

void UnloadEngineLibrary() {
    if (!EngineLibraryLoaded()) return;
    // The flag goes first, so Bound() returns null to new callers before the table is emptied and
    // the module freed.
    EngineBound.store(false, std::memory_order_release);
    Engine = EngineEntryPoints();
    FreeLibrary(EngineModule);
    EngineModule = nullptr;
}

const char* CefApiHash(int entry) {
    const EngineEntryPoints* engine = Bound();
    return engine ? engine->cef_api_hash(entry) : nullptr;
}

void CefEnableHighDPISupport() {
    if (const EngineEntryPoints* engine = Bound()) engine->cef_enable_highdpi_support();
}

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info) {
    const EngineEntryPoints* engine = Bound();
    // Not loaded: not a browser process either.
    return engine ? engine->cef_execute_process(&args, application.get(), windows_sandbox_info) : 0;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info) {
    const EngineEntryPoints* engine = Bound();
    return engine && engine->cef_initialize(&args, &settings, application.get(), windows_sandbox_info) != 0;
}

void CefShutdown() {
    if (const EngineEntryPoints* engine = Bound()) engine->cef_shutdown();
}

void CefCloseForExit(int timeoutMs) {
    if (const EngineEntryPoints* engine = Bound()) engine->cef_close_for_exit(timeoutMs);
}

void CefDoMessageLoopWork() {
    if (const EngineEntryPoints* engine = Bound()) engine->cef_do_message_loop_work();
}

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
                                   CefRefPtr<CefRequestContext> request_context) {
    const EngineEntryPoints* engine = Bound();
    return engine && engine->cef_browser_host_create_browser(&windowInfo, client.get(), &url, &settings,
                                                             extra_info.get(), request_context.get()) != 0;
}

CefRefPtr<CefRequest> CefRequest::Create() {
    const EngineEntryPoints* engine = Bound();
    return engine ? CefAdoptRef(engine->cef_request_create()) : nullptr;
}

CefRefPtr<CefURLRequest> CefURLRequest::Create(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client,
                                               CefRefPtr<CefRequestContext> request_context) {
    const EngineEntryPoints* engine = Bound();
    return engine ? CefAdoptRef(engine->cef_urlrequest_create(request.get(), client.get(), request_context.get()))
                  : nullptr;
}
