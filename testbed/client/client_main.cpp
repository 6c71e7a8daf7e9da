// The multiplayer-client stand-in, "samp.dll". Its entry point is moved (after linking) to
// the address of one row of the version table; it then lays out that row's three object
// pointers and registration method inside its own image, creates the objects when the game
// stand-in says so, and records the chat command it was given.
#include <windows.h>

#include <cstring>

#include "core/call_conv.h"
#include "core/host_interface.h"

namespace {

using ChatHandler = void(ORV_CDECL*)(const char*);

// The client's image range: every offset of the version table lies inside this section,
// which the post-link step makes executable.
__attribute__((section(".client"), aligned(4096))) uint8_t ClientImage[0x330000] = {1};

struct ClientObject { int unused; };
ClientObject Objects[3];

char RegisteredName[64];
ChatHandler RegisteredHandler = nullptr;
LONG Registrations = 0;
LONG WrongObjectCalls = 0;
int VersionRow = 0;

uintptr_t Base() { return reinterpret_cast<uintptr_t>(GetModuleHandleW(L"samp.dll")); }

int FindVersionRow() {
    auto base = reinterpret_cast<const uint8_t*>(Base());
    uint32_t ntHeaders = *reinterpret_cast<const uint32_t*>(base + 0x3C);
    uint32_t entryPoint = *reinterpret_cast<const uint32_t*>(base + ntHeaders + 0x28);
    for (int row = 1; row < host::ClientVersionCount; ++row)
        if (host::ClientVersions[row].entryPoint == entryPoint) return row;
    return 0;
}

struct ChatClient {
    static void ORV_THISCALL Register(ClientObject* self, const char* name, ChatHandler handler);
};
void ORV_THISCALL ChatClient::Register(ClientObject* self, const char* name, ChatHandler handler) {
    if (self != &Objects[1]) {
        InterlockedIncrement(&WrongObjectCalls);
        return;
    }
    strncpy(RegisteredName, name, sizeof RegisteredName - 1);
    RegisteredHandler = handler;
    InterlockedIncrement(&Registrations);
}

void WriteForwarder(uintptr_t address, const void* function) {
    auto at = reinterpret_cast<uint8_t*>(address);
    uintptr_t target = reinterpret_cast<uintptr_t>(function);
#if defined(__x86_64__)
    at[0] = 0x48; at[1] = 0xB8;
    memcpy(at + 2, &target, 8);
    at[10] = 0xFF; at[11] = 0xE0;
#else
    at[0] = 0xB8;
    memcpy(at + 1, &target, 4);
    at[5] = 0xFF; at[6] = 0xE0;
#endif
}

}  // namespace

extern "C" {

// The game stand-in's hooks into the client.
__declspec(dllexport) int ClientStandIn_VersionRow() { return VersionRow; }

__declspec(dllexport) void ClientStandIn_CreateObjects() {
    if (VersionRow == 0) return;
    const host::ClientVersionRow& row = host::ClientVersions[VersionRow];
    uintptr_t base = Base();
    // P2 last, so a module that reads too early sees an incomplete client.
    host::At<uintptr_t>(base + row.p1) = reinterpret_cast<uintptr_t>(&Objects[0]);
    host::At<uintptr_t>(base + row.p3) = reinterpret_cast<uintptr_t>(&Objects[2]);
    host::At<uintptr_t>(base + row.p2) = reinterpret_cast<uintptr_t>(&Objects[1]);
}

__declspec(dllexport) int ClientStandIn_Registrations() { return Registrations; }
__declspec(dllexport) int ClientStandIn_WrongObjectCalls() { return WrongObjectCalls; }
__declspec(dllexport) const char* ClientStandIn_RegisteredName() { return RegisteredName; }

// Types the chat command as a player would; false when nothing is registered.
__declspec(dllexport) int ClientStandIn_TypeCommand(const char* parameters) {
    if (!RegisteredHandler) return 0;
    RegisteredHandler(parameters);
    return 1;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    VersionRow = FindVersionRow();
    if (VersionRow != 0) {
        DWORD old = 0;
        VirtualProtect(ClientImage, sizeof ClientImage, PAGE_EXECUTE_READWRITE, &old);
        WriteForwarder(Base() + host::ClientVersions[VersionRow].registration,
                       reinterpret_cast<const void*>(&ChatClient::Register));
    }
    return TRUE;
}
