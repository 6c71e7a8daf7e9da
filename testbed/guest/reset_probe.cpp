// A probe plug-in for the 32-bit guest suite, loaded by the game stand-in beside the module
// like any "*.asi". When the scenario presses F12, it looks at the game's device on the game's
// own thread, between two frames: whether both device entries the module hooks (Reset and
// Present) now begin with a jump, and whether a Reset with the device's own parameters
// succeeds while the overlay's resources exist (the module's Reset hook must release them).
// It writes what it saw to probe_report.txt beside itself.
#include <windows.h>
#include <d3d9.h>

#include <cstdio>
#include <string>

#include "host/host_interface.h"

namespace {

HMODULE Self;
HHOOK KeyboardHook;
std::string Report;

void Add(const char* key, const std::string& value) { Report += std::string(key) + "=" + value + "\n"; }

std::string Hex(unsigned long value) {
    char text[16];
    snprintf(text, sizeof text, "%08lX", value);
    return text;
}

void WriteReport() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(Self, path, MAX_PATH);
    std::wstring file(path, n);
    file = file.substr(0, file.find_last_of(L"\\/") + 1) + L"probe_report.txt";
    FILE* out = _wfopen(file.c_str(), L"wb");
    if (!out) return;
    fwrite(Report.data(), 1, Report.size(), out);
    fclose(out);
}

// The first byte of a device entry: 0xE9 once a detour's jump is written there.
unsigned FirstByte(IDirect3DDevice9* device, int slot) {
    void** table = *reinterpret_cast<void***>(device);
    return *static_cast<const uint8_t*>(table[slot]);
}

void ProbeDevice() {
    IDirect3DDevice9* device = host::GameDevice();
    Add("device", device ? "1" : "0");
    if (!device) return;
    Add("reset_entry_first_byte", Hex(FirstByte(device, 16)).substr(6));
    Add("present_entry_first_byte", Hex(FirstByte(device, 17)).substr(6));
    IDirect3DSwapChain9* chain = nullptr;
    D3DPRESENT_PARAMETERS parameters{};
    if (FAILED(device->GetSwapChain(0, &chain))) return;
    HRESULT got = chain->GetPresentParameters(&parameters);
    chain->Release();
    if (FAILED(got)) return;
    Add("reset_result", Hex(static_cast<unsigned long>(device->Reset(&parameters))));
    Add("cooperative_level", Hex(static_cast<unsigned long>(device->TestCooperativeLevel())));
}

// Called on the game's thread as its message loop takes a key message from the queue.
LRESULT CALLBACK OnKey(int code, WPARAM key, LPARAM flags) {
    bool pressed = (flags & 0x80000000) == 0;
    if (code == HC_ACTION && key == VK_F12 && pressed) {
        ProbeDevice();
        WriteReport();
    }
    return CallNextHookEx(KeyboardHook, code, key, flags);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        Self = instance;
        // The plug-in loader runs on the game's thread: the hook watches that thread alone.
        KeyboardHook = SetWindowsHookExW(WH_KEYBOARD, &OnKey, nullptr, GetCurrentThreadId());
    } else if (reason == DLL_PROCESS_DETACH && KeyboardHook) {
        UnhookWindowsHookEx(KeyboardHook);
    }
    return TRUE;
}
