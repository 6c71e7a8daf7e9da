/*
 * Runs the module's attach and detach sequences. Attach records the module handle and the
 * overlay's links, refuses a host whose image base or executable size differs, checks the module's
 * own file name, takes the plugin folder from its path, loads and saves the settings, then hooks
 * the host's per-frame function so that FrameTrampoline reaches the original. Detach runs only
 * after a host was accepted: it takes the window procedure, device and frame hooks out first, and
 * unless the process is ending it saves the settings when the engine is ready and shuts the
 * overlay and engine down.
 */
#include "host/plugin_entry.h"

#include "config/config.h"
#include "core/host_calls.h"
#include "core/host_interface.h"
#include "core/overlay.h"
#include "engine/engine_bootstrap.h"
#include "engine/browser_manager.h"
#include "hooking/hook_engine.h"
#include "host/frame_hook.h"
#include "host/render_hook.h"
#include "host/window_proc_hook.h"
#include "ui/open_tabs.h"

HostFrameFunctionType FrameTrampoline = nullptr;

namespace {

const std::wstring ExpectedModuleName = L"orvelane.asi";
bool HostAccepted = false;

bool HostExecutableMatches() {
    wchar_t path[MAX_PATH];
    if (GetModuleFileNameW(GetModuleHandleW(nullptr), path, MAX_PATH) == 0) return false;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Only the low 32 bits of the size are read and compared; a failed lookup or open counts as a
    // mismatch.
    DWORD size = GetFileSize(file, nullptr);
    CloseHandle(file);
    return size == host::ExecutableSize;
}

void ShowEntryError(const wchar_t* text) {
    MessageBoxW(nullptr, text, ExpectedModuleName.c_str(), MB_ICONERROR);
}

}  // namespace

// The open tabs go with the settings, for the next start.
void SaveSettings() {
    if (CBrowserManager* manager = BrowserManager()) RememberOpenTabs(*manager);
    SaveConfig(ConfigPath());
}

namespace {

void InstallFrameHook() {
    void* target = reinterpret_cast<void*>(host::FrameFunction);
    // The hook is enabled only when it was created; otherwise FrameTrampoline stays null.
    if (HookCreate(target, reinterpret_cast<void*>(&GameFrameHook),
                   reinterpret_cast<void**>(&FrameTrampoline)) == HookStatus::Ok)
        HookEnable(target);
}

}  // namespace

std::wstring ConfigPath() { return Overlay().pluginDir + L"orvelane.json"; }

bool AttachPlugin(HMODULE instance) {
    Overlay().moduleHandle = instance;
    Overlay().links = {&EngineReady, &NotifyHost, &SaveSettings};
    DisableThreadLibraryCalls(instance);
    // A host at another base is refused without a message, and HostAccepted stays false, so detach
    // does nothing.
    if (reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)) != host::ImageBase) return false;
    if (!HostExecutableMatches()) {
        ShowEntryError(L"Incorrect game version.\nRequired: 1.0US HOODLUM");
        return false;
    }
    HostAccepted = true;

    wchar_t ownPath[MAX_PATH];
    DWORD length = GetModuleFileNameW(instance, ownPath, MAX_PATH);
    if (length == 0) return false;
    std::wstring path(ownPath, length);
    size_t separator = path.find_last_of(L"/\\");
    if (separator == std::wstring::npos) return false;
    // Only the name after the last separator is compared, and the comparison is case-sensitive.
    if (path.compare(separator + 1, std::wstring::npos, ExpectedModuleName) != 0) {
        ShowEntryError(L"Incorrect file name.");
        return false;
    }
    SetPluginDir(path.substr(0, separator + 1));

    LoadConfig(ConfigPath());
    SaveConfig(ConfigPath());

    HookInitialize();
    InstallFrameHook();
    return true;
}

void DetachPlugin(bool processTerminating) {
    if (!HostAccepted) return;
    RestoreWindowProc();
    RemoveDeviceHooks();
    HookDisable(reinterpret_cast<void*>(host::FrameFunction));
    HookUninitialize();
    // At process exit every other thread is gone already, the graphics driver's and the
    // engine's included: releasing the device or stopping the engine would wait for them.
    if (processTerminating) return;
    // Unloaded while the game goes on: the open tabs are kept for the next start.
    if (EngineReady()) SaveSettings();
    ShutdownOverlay();
    ShutdownEngine();
}
