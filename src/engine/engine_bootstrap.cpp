#include "engine/engine_bootstrap.h"

#include <process.h>

#include <atomic>
#include <cstring>

#include "config/config.h"
#include "core/host_interface.h"
#include "core/overlay.h"
#include "engine/cef/cef_exports.h"
#include "engine/browser_manager.h"
#include "engine/engine_library.h"
#include "engine/web_view.h"

namespace {

const char AcceptedLanguages[] = "ru-RU, ru;q=0.9, en-US;q=0.8, en;q=0.7";

// The published manager. Written under ManagerAccess (exclusive), which holds also take
// (shared); the render thread reads it alone.
std::atomic<CBrowserManager*> ManagerPointer{nullptr};
SRWLOCK ManagerAccess = SRWLOCK_INIT;
bool UnloadBegun = false;  // under ManagerAccess: no engine start and no publishing any more

// Workers started and not ended yet, and whether unload left one behind.
SRWLOCK WorkerLock = SRWLOCK_INIT;
CONDITION_VARIABLE WorkerGone = CONDITION_VARIABLE_INIT;
int WorkersRunning = 0;
bool WorkerLeftBehind = false;

bool Fail(const char** error, const char* text) {
    if (error) *error = text;
    return false;
}

bool UnloadHasBegun() {
    AcquireSRWLockShared(&ManagerAccess);
    bool begun = UnloadBegun;
    ReleaseSRWLockShared(&ManagerAccess);
    return begun;
}

void SetUnloadBegun(bool begun) {
    AcquireSRWLockExclusive(&ManagerAccess);
    UnloadBegun = begun;
    ReleaseSRWLockExclusive(&ManagerAccess);
}

// True when no worker runs any more; false after `limit` ms with one still running, which is
// then left behind.
bool WaitForWorkers(DWORD limit) {
    AcquireSRWLockExclusive(&WorkerLock);
    const DWORD start = GetTickCount();
    while (WorkersRunning > 0) {
        DWORD waited = GetTickCount() - start;
        if (waited >= limit) break;
        SleepConditionVariableSRW(&WorkerGone, &WorkerLock, limit - waited, 0);
    }
    bool ended = WorkersRunning == 0;
    if (!ended) WorkerLeftBehind = true;
    ReleaseSRWLockExclusive(&WorkerLock);
    return ended;
}

// A worker left behind runs this module's code when it wakes: the module stays mapped until the
// process ends.
void KeepModuleLoaded() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&KeepModuleLoaded), &self);
}

}  // namespace

BrowserManagerHold::BrowserManagerHold() {
    AcquireSRWLockShared(&ManagerAccess);
    manager_ = ManagerPointer.load(std::memory_order_acquire);
}

BrowserManagerHold::~BrowserManagerHold() { ReleaseSRWLockShared(&ManagerAccess); }

bool PublishBrowserManager(CBrowserManager* manager) {
    AcquireSRWLockExclusive(&ManagerAccess);
    bool published = !UnloadBegun;
    if (published) ManagerPointer.store(manager, std::memory_order_release);
    ReleaseSRWLockExclusive(&ManagerAccess);
    return published;
}

bool DestroyBrowserManager() {
    // Taken out while no hold is inside: whoever looks from now on finds the engine not ready
    // instead of a freed manager.
    AcquireSRWLockExclusive(&ManagerAccess);
    CBrowserManager* manager = ManagerPointer.exchange(nullptr, std::memory_order_acq_rel);
    ReleaseSRWLockExclusive(&ManagerAccess);
    if (!manager) return false;
    manager->Destroy();
    return true;
}

bool StartWorker(void(ORV_CDECL* procedure)(void*), void* argument) {
    AcquireSRWLockExclusive(&WorkerLock);
    ++WorkersRunning;
    ReleaseSRWLockExclusive(&WorkerLock);
    if (_beginthread(procedure, 0, argument) != static_cast<uintptr_t>(-1)) return true;
    WorkerEnded();
    return false;
}

void WorkerEnded() {
    AcquireSRWLockExclusive(&WorkerLock);
    if (WorkersRunning > 0) --WorkersRunning;
    // The last worker that unload left behind: the engine may be started again (tests do).
    bool reopen = WorkersRunning == 0 && WorkerLeftBehind;
    if (reopen) WorkerLeftBehind = false;
    WakeAllConditionVariable(&WorkerGone);
    ReleaseSRWLockExclusive(&WorkerLock);
    if (reopen) SetUnloadBegun(false);
}

bool WorkerRunning() {
    AcquireSRWLockShared(&WorkerLock);
    bool running = WorkersRunning > 0;
    ReleaseSRWLockShared(&WorkerLock);
    return running;
}

std::vector<std::pair<std::string, std::string>> EngineSwitches() {
    std::vector<std::pair<std::string, std::string>> switches = {
        {"disable-features", "OutOfBlinkCors"},
        {"enable-blink-features", "ShadowDOMV0,CustomElementsV0,HTMLImports"},
        {"disable-gpu-compositing", ""},
        {"disable-gpu-shader-disk-cache", ""},
    };
    if (PluginConfig.ShowFpsCounter) switches.push_back({"show-fps-counter", ""});
    if (PluginConfig.EnableMediaStream) switches.push_back({"enable-media-stream", ""});
    if (PluginConfig.EnableAutoplay) switches.push_back({"autoplay-policy", "no-user-gesture-required"});
    return switches;
}

void DxCefApp::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> commandLine) {
    for (const auto& entry : EngineSwitches()) {
        if (entry.second.empty()) commandLine->AppendSwitch(entry.first);
        else commandLine->AppendSwitchWithValue(entry.first, entry.second);
    }
}

void FillEngineSettings(CefSettings& settings) {
    std::wstring runtime = Overlay().runtimeDir;
    settings.no_sandbox = 1;
    settings.browser_subprocess_path = runtime + L"cef_subprocess.exe";
    settings.multi_threaded_message_loop = 1;
    settings.windowless_rendering_enabled = 1;
    settings.cache_path = runtime + L"Userdata";
    settings.root_cache_path = runtime + L"Userdata";
    settings.user_data_path = runtime + L"Userdata";
    settings.user_agent = Overlay().userAgent;
    settings.log_file = runtime + L"debug.txt";
    settings.resources_dir_path = runtime + L"Resources";
    settings.locales_dir_path = runtime + L"Resources\\locales";
    settings.pack_loading_disabled = 0;
    settings.accept_language_list = AcceptedLanguages;
}

// A start that finds unload begun stops without a message: nobody is left to read it.
bool StartEngine(const char** error) {
    if (UnloadHasBegun()) return Fail(error, nullptr);
    if (!LoadEngineLibrary()) {
        return Fail(error, "Could not load \"libcef.dll\".");
    }
    // Our own interface's version, not the original engine's API hash: a library with the same
    // export names but another binary interface stops here, before any other call.
    const char* version = CefApiHash(0);
    if (!version || strcmp(version, ORV_ENGINE_INTERFACE_VERSION) != 0) {
        return Fail(error, "This version \"libcef.dll\" is not supported.");
    }
    DeleteFileW((Overlay().runtimeDir + L"debug.txt").c_str());
    CefEnableHighDPISupport();
    // The bootstrap's own reference is kept for the life of the process.
    CefRefPtr<CefApp> application = new DxCefApp();
    application->AddRef();
    CefMainArgs arguments(Overlay().moduleHandle);
    if (CefExecuteProcess(arguments, application, nullptr) >= 0) {
        return Fail(error, "CefExecuteProcess() failed");
    }
    CefSettings settings;
    FillEngineSettings(settings);
    if (UnloadHasBegun()) return Fail(error, nullptr);
    if (!CefInitialize(arguments, settings, application, nullptr)) {
        return Fail(error, "CefInitialize() failed");
    }
    auto manager = new CBrowserManager(&host::At<uint32_t>(host::ScreenSize));
    if (!PublishBrowserManager(manager)) {
        // Unload began while the engine started; unload left it to this thread, which started it.
        manager->Destroy();
        CefShutdown();
        return Fail(error, nullptr);
    }
    return true;
}

CBrowserManager* BrowserManager() { return ManagerPointer.load(std::memory_order_acquire); }

void EngineMessageLoopWork() { CefDoMessageLoopWork(); }

void HideAllPages() {
    if (CBrowserManager* manager = BrowserManager()) manager->HideAllTabs();
}

HCURSOR TakePendingPageCursor() {
    CBrowserManager* manager = BrowserManager();
    BrowserTab* tab = manager ? manager->ActiveTab() : nullptr;
    return tab ? tab->view->TakePendingCursor() : nullptr;
}

void CloseEngineBrowserForExit() {
    if (BrowserManager()) CefCloseForExit(BrowserExitWaitMs);
}

HCURSOR ActivePageCursor() {
    CBrowserManager* manager = BrowserManager();
    BrowserTab* tab = manager ? manager->ActiveTab() : nullptr;
    return tab ? tab->view->PageCursor() : nullptr;
}

void ShutdownEngine() {
    SetUnloadBegun(true);
    // The worker may be starting the engine: it is waited for, so that the engine is not shut
    // down under it; one still running after the wait shuts down what it started itself.
    bool workerEnded = WaitForWorkers(WorkerExitWaitMs);
    if (!workerEnded) KeepModuleLoaded();
    if (DestroyBrowserManager()) CefShutdown();
    if (workerEnded) SetUnloadBegun(false);
}
