// The game stand-in: a host executable at 0x400000 with the host's addresses, a real window
// and Direct3D 9 device, a frame loop that calls the host's frame function, and a plug-in
// loader. What happened is written to report.txt beside the executable for the tests.
#include <windows.h>
#include <d3d9.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/host_interface.h"
#include "host_memory.h"
#include "message_boxes.h"

namespace {

struct Options {
    int frames = 3;
    int deviceFrame = 0;  // frame before which the device is created; 0 = never
    int width = 800;
    int height = 600;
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
        else if (name == L"--width") options.width = value;
        else if (name == L"--height") options.height = value;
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
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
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

    standin::StartRecordingMessageBoxes();
    std::vector<HMODULE> plugins = LoadPlugins(dir, report);
    standin::StopRecordingMessageBoxes();
    report.Add("messageboxes", static_cast<long long>(standin::RecordedMessageBoxes().size()));
    for (const auto& box : standin::RecordedMessageBoxes()) {
        report.Add("messagebox_caption", box.caption);
        report.Add("messagebox_text", box.text);
    }
    report.Add("frame_entry_hooked", standin::FrameEntryIntact() ? 0 : 1);

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DDevice9* device = nullptr;
    int frameResultMismatches = 0;
    for (int frame = 1; frame <= options.frames; ++frame) {
        PumpMessages();
        if (frame == options.deviceFrame && d3d) {
            device = CreateDevice(d3d, window, options);
            host::At<IDirect3DDevice9*>(host::Device) = device;
            report.Add("device_created", device ? 1 : 0);
        }
        uintptr_t result = standin::CallHostFrame();
        if (result != static_cast<uintptr_t>(standin::Calls.frameBody)) ++frameResultMismatches;
        if (device) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(40, 90, 140), 1.0f, 0);
            device->BeginScene();
            device->EndScene();
            device->Present(nullptr, nullptr, nullptr, nullptr);
        }
    }
    report.Add("frames", options.frames);
    report.Add("frame_body_calls", standin::Calls.frameBody);
    report.Add("frame_result_mismatches", frameResultMismatches);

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
