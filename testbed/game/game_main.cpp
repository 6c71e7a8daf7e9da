// The game stand-in: a host executable at 0x400000 with the host's addresses, a real window
// and Direct3D 9 device, a frame loop that calls the host's frame function, and a plug-in
// loader. What happened is written to report.txt beside the executable for the tests.
#include <windows.h>
#include <d3d9.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/host_interface.h"
#include "frame_times.h"
#include "host_memory.h"
#include "memory_probe.h"
#include "message_boxes.h"
#include "scenario_probes.h"
#include "scenario_script.h"
#include "thread_watch.h"

namespace {

struct Options {
    int frames = 3;
    int deviceFrame = 0;  // frame before which the device is created; 0 = never
    int clientObjectsFrame = 0;  // frame before which the client creates its objects; 0 = never
    int chatFrame = 0;           // frame after which the player types the chat command; 0 = never
    int deleteConfigFrame = 0;   // frame before which orvelane.json is deleted (to see later saves)
    int width = 800;
    int height = 600;
    bool unhookablePresent = false;  // the device's Present cannot be hooked
    int frameSleepMs = 0;            // the game's pacing: a sleep after every frame's Present
    bool exitProcess = false;        // quits as the real game does: window destroyed, ExitProcess, no unload
};

std::wstring ExeDir() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

Options ParseOptions() {
    Options options;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; i + 1 < argc; i += 2) {
        std::wstring name = argv[i];
        int value = _wtoi(argv[i + 1]);
        if (name == L"--frames") options.frames = value;
        else if (name == L"--device-frame") options.deviceFrame = value;
        else if (name == L"--client-objects-frame") options.clientObjectsFrame = value;
        else if (name == L"--chat-frame") options.chatFrame = value;
        else if (name == L"--delete-config-frame") options.deleteConfigFrame = value;
        else if (name == L"--width") options.width = value;
        else if (name == L"--height") options.height = value;
        else if (name == L"--unhookable-present") options.unhookablePresent = value != 0;
        else if (name == L"--frame-sleep") options.frameSleepMs = std::max(value, 0);
        else if (name == L"--exit-process") options.exitProcess = value != 0;
    }
    LocalFree(argv);
    return options;
}

class Report {
public:
    void Add(const std::string& key, const std::string& value) { lines_ += key + "=" + value + "\n"; }
    void Add(const std::string& key, long long value) { Add(key, std::to_string(value)); }
    void Add(const std::string& key, const std::wstring& value) {
        std::string utf8;
        for (wchar_t c : value) {
            if (c == L'\n') { utf8 += "\\n"; continue; }
            char buffer[8];
            int n = WideCharToMultiByte(CP_UTF8, 0, &c, 1, buffer, sizeof buffer, nullptr, nullptr);
            utf8.append(buffer, n);
        }
        Add(key, utf8);
    }
    void Write(const std::wstring& path) const {
        FILE* file = _wfopen(path.c_str(), L"wb");
        if (!file) return;
        fwrite(lines_.data(), 1, lines_.size(), file);
        fclose(file);
    }
private:
    std::string lines_;
};

LRESULT CALLBACK GameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    standin::NoteGameMessage(message, wParam);  // what reaches the game past the module's hook
    if (message == WM_CLOSE) return 0;  // the scenario decides when the game ends
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateGameWindow(const Options& options) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &GameWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = "OrvelaneGameStandIn";
    RegisterClassA(&windowClass);
    RECT rect{0, 0, options.width, options.height};
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowA("OrvelaneGameStandIn", "Game", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
    host::At<HWND>(host::WindowHandle) = window;
    host::At<uint32_t>(host::ScreenSize) = options.width;
    host::At<uint32_t>(host::ScreenSize + 4) = options.height;
    return window;
}

IDirect3DDevice9* CreateDevice(IDirect3D9* d3d, HWND window, const Options& options) {
    D3DPRESENT_PARAMETERS params{};
    params.Windowed = TRUE;
    params.SwapEffect = D3DSWAPEFFECT_COPY;  // the back buffer keeps the presented frame for screenshots
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferWidth = options.width;
    params.BackBufferHeight = options.height;
    params.hDeviceWindow = window;
    params.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &device)))
        return nullptr;
    return device;
}

// Gives the device a table of methods whose Present is a relay that no hooking engine can
// move: it starts with jecxz/jrcxz (which falls through either way) and then jumps to the real
// Present with the arguments untouched, so the game presents as before.
void MakePresentUnhookable(IDirect3DDevice9* device) {
    constexpr int Methods = 119;  // IDirect3DDevice9
    static void* table[Methods];
    void** methods = *reinterpret_cast<void***>(device);
    memcpy(table, methods, sizeof table);
    auto code = static_cast<uint8_t*>(VirtualAlloc(nullptr, 64, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!code) return;
    uint8_t* at = code;
    *at++ = 0xE3;  // jecxz / jrcxz +0
    *at++ = 0x00;
    *at++ = 0xFF;  // jmp [address]
    *at++ = 0x25;
#if defined(__x86_64__)
    uint32_t displacement = 0;  // the address follows the instruction
#else
    uint32_t displacement = reinterpret_cast<uint32_t>(at + 4);  // absolute
#endif
    memcpy(at, &displacement, 4);
    at += 4;
    memcpy(at, &methods[17], sizeof(void*));
    FlushInstructionCache(GetCurrentProcess(), code, 64);
    table[17] = code;
    *reinterpret_cast<void***>(device) = table;
}

void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Loads every "*.asi" in the game's folder, as a plug-in loader does.
std::vector<HMODULE> LoadPlugins(const std::wstring& dir, Report& report) {
    std::vector<HMODULE> modules;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"*.asi").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return modules;
    do {
        HMODULE module = LoadLibraryW((dir + data.cFileName).c_str());
        report.Add("plugin " + std::to_string(modules.size()), data.cFileName);
        report.Add("plugin_loaded", module ? 1 : 0);
        if (module) modules.push_back(module);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return modules;
}

// The multiplayer-client stand-in, when the game folder has one.
struct ClientHooks {
    HMODULE module = nullptr;
    void (*createObjects)() = nullptr;
    int (*registrations)() = nullptr;
    int (*typeCommand)(const char*) = nullptr;

    void Load(const std::wstring& dir) {
        module = LoadLibraryW((dir + L"samp.dll").c_str());
        if (!module) return;
        createObjects = reinterpret_cast<void (*)()>(GetProcAddress(module, "ClientStandIn_CreateObjects"));
        registrations = reinterpret_cast<int (*)()>(GetProcAddress(module, "ClientStandIn_Registrations"));
        typeCommand = reinterpret_cast<int (*)(const char*)>(GetProcAddress(module, "ClientStandIn_TypeCommand"));
    }
    void Report(Report& report) const {
        if (!module) return;
        auto row = reinterpret_cast<int (*)()>(GetProcAddress(module, "ClientStandIn_VersionRow"));
        auto name = reinterpret_cast<const char* (*)()>(GetProcAddress(module, "ClientStandIn_RegisteredName"));
        auto wrong = reinterpret_cast<int (*)()>(GetProcAddress(module, "ClientStandIn_WrongObjectCalls"));
        report.Add("client_version_row", row());
        report.Add("client_registrations", registrations());
        report.Add("client_registered_name", std::string(name()));
        report.Add("client_wrong_object_calls", wrong());
    }
};

int CountOwnThreads() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

// Remembers the first frame at which something was seen.
void NoteFirst(Report& report, bool& seen, bool now, const char* key, int frame) {
    if (seen || !now) return;
    seen = true;
    report.Add(key, frame);
}

}  // namespace

int main() {
    Options options = ParseOptions();
    std::wstring dir = ExeDir();
    Report report;
    // At another base there are no host addresses; only the loading is of interest then.
    bool atHostBase = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)) == host::ImageBase;
    if (!atHostBase) {
        standin::StartRecordingMessageBoxes();
        std::vector<HMODULE> plugins = LoadPlugins(dir, report);
        standin::StopRecordingMessageBoxes();
        report.Add("messageboxes", static_cast<long long>(standin::RecordedMessageBoxes().size()));
        for (HMODULE module : plugins) FreeLibrary(module);
        report.Write(dir + L"report.txt");
        return 0;
    }
    if (!standin::PrepareHostMemory()) {
        report.Add("error", "host memory does not cover the host addresses");
        report.Write(dir + L"report.txt");
        return 3;
    }
    HWND window = CreateGameWindow(options);
    PumpMessages();
    // The game's window is an ANSI window: its characters arrive as bytes of the system code page.
    report.Add("window_unicode", IsWindowUnicode(window) ? 1 : 0);
    report.Add("code_page", static_cast<long long>(GetACP()));

    ClientHooks client;
    client.Load(dir);
    LONG_PTR gameWindowProc = GetWindowLongPtrW(window, GWLP_WNDPROC);

    standin::StartRecordingMessageBoxes();
    std::vector<HMODULE> plugins = LoadPlugins(dir, report);
    standin::StopRecordingMessageBoxes();
    for (HMODULE module : plugins) standin::WatchThreadsStartedBy(module);
    report.Add("messageboxes", static_cast<long long>(standin::RecordedMessageBoxes().size()));
    for (const auto& box : standin::RecordedMessageBoxes()) {
        report.Add("messagebox_caption", box.caption);
        report.Add("messagebox_text", box.text);
    }
    report.Add("frame_entry_hooked", standin::FrameEntryIntact() ? 0 : 1);

    std::vector<standin::ScriptStep> script = standin::LoadScript(dir + L"script.txt");
    // A script runs a few frames past its last step, so deferred releases and their effects land.
    int frames = script.empty() ? options.frames : std::max(options.frames, standin::LastScriptFrame(script) + 4);
    standin::ScriptContext scriptContext;
    scriptContext.window = window;
    scriptContext.dir = dir;
    scriptContext.report = [&report](const std::string& key, const std::string& value) { report.Add(key, value); };
    standin::RegisterProbes(scriptContext);
    standin::RegisterWorkerWait(scriptContext);
    standin::RegisterMemoryProbe(scriptContext);
    standin::RegisterFrameTimes(scriptContext);
    SetForegroundWindow(window);
    SetFocus(window);

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DDevice9* device = nullptr;
    int frameResultMismatches = 0;
    bool presentHooked = false, subclassed = false, registered = false, threadStarted = false;
    // The script has a clock of its own, which a wait holds while the game runs on.
    int scriptFrame = 1;
    for (int frame = 1; scriptFrame <= frames; ++frame) {
        standin::NoteFrameStart();
        PumpMessages();
        if (frame == options.clientObjectsFrame && client.createObjects) client.createObjects();
        if (frame == options.deleteConfigFrame) DeleteFileW((dir + L"orvelane.json").c_str());
        if (frame == options.deviceFrame && d3d) {
            device = CreateDevice(d3d, window, options);
            if (device && options.unhookablePresent) MakePresentUnhookable(device);
            host::At<IDirect3DDevice9*>(host::Device) = device;
            scriptContext.device = device;
            report.Add("device_created", device ? 1 : 0);
        }
        int threadsBefore = CountOwnThreads();
        uintptr_t result = standin::CallHostFrame();
        if (result != static_cast<uintptr_t>(standin::Calls.frameBody)) ++frameResultMismatches;
        NoteFirst(report, threadStarted, CountOwnThreads() > threadsBefore, "thread_started_at_frame", frame);
        NoteFirst(report, subclassed, GetWindowLongPtrW(window, GWLP_WNDPROC) != gameWindowProc,
                  "window_subclassed_at_frame", frame);
        NoteFirst(report, registered, client.registrations && client.registrations() > 0,
                  "command_registered_at_frame", frame);
        if (device) {
            auto present = static_cast<uint8_t*>((*reinterpret_cast<void***>(device))[17]);
            NoteFirst(report, presentHooked, *present == 0xE9, "present_hooked_at_frame", frame);
        }
        if (device) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(40, 90, 140), 1.0f, 0);
            device->BeginScene();
            device->EndScene();
            device->Present(nullptr, nullptr, nullptr, nullptr);
        }
        if (!standin::ScriptHeld(scriptContext)) standin::RunScriptStepsAt(scriptFrame++, script, scriptContext);
        if (frame == options.chatFrame && client.typeCommand) report.Add("chat_typed", client.typeCommand(""));
        standin::PaceFrame(static_cast<unsigned>(options.frameSleepMs));
    }
    client.Report(report);
    report.Add("frames", frames);
    report.Add("frame_body_calls", standin::Calls.frameBody);
    report.Add("frame_result_mismatches", frameResultMismatches);

    if (options.exitProcess) {
        // The plug-ins stay loaded: the process ends under them, its other threads first.
        DestroyWindow(window);
        report.Add("exit", "process");
        report.Write(dir + L"report.txt");
        ExitProcess(0);
    }
    for (auto it = plugins.rbegin(); it != plugins.rend(); ++it) FreeLibrary(*it);
    report.Add("frame_entry_restored", standin::FrameEntryIntact() ? 1 : 0);
    report.Add("notify_calls", standin::Calls.notifyMethod);

    if (device) device->Release();
    host::At<IDirect3DDevice9*>(host::Device) = nullptr;
    if (d3d) d3d->Release();
    DestroyWindow(window);
    report.Add("exit", "clean");
    report.Write(dir + L"report.txt");
    return 0;
}
