#include "engine/engine_bootstrap.h"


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

std::atomic<CBrowserManager*> ManagerPointer{nullptr};

bool Fail(const char** error, const char* text) {
    if (error) *error = text;
    return false;
}

}  // namespace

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

bool StartEngine(const char** error) {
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
    if (!CefInitialize(arguments, settings, application, nullptr)) {
        return Fail(error, "CefInitialize() failed");
    }
    auto manager = new CBrowserManager(&host::At<uint32_t>(host::ScreenSize));
    ManagerPointer.store(manager, std::memory_order_release);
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

void ShutdownEngine() {
    // Taken out of the pointer before it is freed: whoever reads it from now on finds the engine
    // not ready instead of a freed manager.
    CBrowserManager* manager = ManagerPointer.exchange(nullptr, std::memory_order_acq_rel);
    if (!manager) return;
    manager->Destroy();
    CefShutdown();
}
