#include "host_memory.h"

#include <cstring>

#include "core/call_conv.h"
#include "core/host_interface.h"

namespace standin {

HostCalls Calls;

namespace {

// The host's image range lives in this zeroed array; the stand-in's own sections are small
// enough that it starts below the first host address and ends past the last.
__attribute__((aligned(4096))) uint8_t HostArena[0xA00000];
constexpr uintptr_t FirstHostAddress = 0x53B000;
constexpr uintptr_t LastHostAddress = 0xC9D000;

// An object the notification call returns; the method is called on it.
struct NotifyTarget { int unused; } NotifyObject;

uintptr_t ORV_CDECL FrameBody() { return static_cast<uintptr_t>(InterlockedIncrement(&Calls.frameBody)); }

void* ORV_CDECL NotifyGetObject(int) {
    InterlockedIncrement(&Calls.notifyGetObject);
    return &NotifyObject;
}

struct NotifyMethods {
    static void ORV_THISCALL Method(NotifyTarget* self, int a, int b);
};
void ORV_THISCALL NotifyMethods::Method(NotifyTarget* self, int a, int b) {
    if (self != &NotifyObject) return;
    Calls.notifyLastArgs[0] = a;
    Calls.notifyLastArgs[1] = b;
    InterlockedIncrement(&Calls.notifyMethod);
}

void ORV_CDECL CursorFirst() { InterlockedIncrement(&Calls.cursorFirst); }
void ORV_CDECL CursorSecond() { InterlockedIncrement(&Calls.cursorSecond); }
void ORV_CDECL TextureFailure(int arg) {
    Calls.textureFailureArg = arg;
    InterlockedIncrement(&Calls.textureFailure);
}

// The frame function's entry: a prologue the hook must relocate, then a call of the body.
#if defined(__x86_64__)
const uint8_t FrameEntry[] = {
    0x53,                          // push rbx
    0x48, 0x83, 0xEC, 0x20,        // sub rsp, 0x20
    0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0,  // mov rax, FrameBody
    0xFF, 0xD0,                    // call rax
    0x48, 0x83, 0xC4, 0x20,        // add rsp, 0x20
    0x5B,                          // pop rbx
    0xC3,                          // ret
};
constexpr size_t FrameEntryTargetOffset = 7;
#else
const uint8_t FrameEntry[] = {
    0x55,                          // push ebp
    0x8B, 0xEC,                    // mov ebp, esp
    0xB8, 0, 0, 0, 0,              // mov eax, FrameBody
    0xFF, 0xD0,                    // call eax
    0x5D,                          // pop ebp
    0xC3,                          // ret
};
constexpr size_t FrameEntryTargetOffset = 4;
#endif

void WriteFrameEntry() {
    auto at = reinterpret_cast<uint8_t*>(host::FrameFunction);
    std::memcpy(at, FrameEntry, sizeof FrameEntry);
    uintptr_t body = reinterpret_cast<uintptr_t>(&FrameBody);
    std::memcpy(at + FrameEntryTargetOffset, &body, sizeof body);
}

// A jump at a host address to a function of ours (arguments pass through untouched).
void WriteForwarder(uintptr_t address, const void* function) {
    auto at = reinterpret_cast<uint8_t*>(address);
    uintptr_t target = reinterpret_cast<uintptr_t>(function);
#if defined(__x86_64__)
    at[0] = 0x48; at[1] = 0xB8;  // mov rax, imm64
    std::memcpy(at + 2, &target, 8);
    at[10] = 0xFF; at[11] = 0xE0;  // jmp rax
#else
    at[0] = 0xB8;  // mov eax, imm32
    std::memcpy(at + 1, &target, 4);
    at[5] = 0xFF; at[6] = 0xE0;  // jmp eax
#endif
}

}  // namespace

bool PrepareHostMemory() {
    auto begin = reinterpret_cast<uintptr_t>(HostArena);
    if (begin > FirstHostAddress || begin + sizeof HostArena < LastHostAddress) return false;
    DWORD old = 0;
    if (!VirtualProtect(HostArena, sizeof HostArena, PAGE_EXECUTE_READWRITE, &old)) return false;
    WriteFrameEntry();
    WriteForwarder(host::NotifyGetObject, reinterpret_cast<const void*>(&NotifyGetObject));
    WriteForwarder(host::NotifyMethod, reinterpret_cast<const void*>(&NotifyMethods::Method));
    WriteForwarder(host::CursorCallFirst, reinterpret_cast<const void*>(&CursorFirst));
    WriteForwarder(host::CursorCallSecond, reinterpret_cast<const void*>(&CursorSecond));
    WriteForwarder(host::TextureFailure, reinterpret_cast<const void*>(&TextureFailure));
    for (const host::CodePatch& patch : host::CursorPatches)
        std::memcpy(reinterpret_cast<void*>(patch.address), patch.released, patch.length);
    FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
    return true;
}

bool FrameEntryIntact() {
    return std::memcmp(reinterpret_cast<const void*>(host::FrameFunction), FrameEntry, FrameEntryTargetOffset) == 0;
}

uintptr_t CallHostFrame() {
    using Frame = uintptr_t(ORV_CDECL*)();
    return reinterpret_cast<Frame>(host::FrameFunction)();
}

}  // namespace standin
