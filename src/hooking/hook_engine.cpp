/*
 * Keeps a list of hooks under one exclusive lock and moves each through create, enable and
 * disable. HookCreate copies the target's first whole instructions into a trampoline in a code
 * slot near the target, adds the x86-64 relay behind it, and records where each moved instruction
 * sits in both places. Enabling overwrites the target's first kPatchSize bytes with a rel32 jump,
 * and disabling writes the saved bytes back. Both happen with other threads held by
 * SuspendedThreads and their instruction pointers shifted between the original instructions and
 * their copies. HookInitialize must come first, since every other entry returns NotInitialized
 * until it has run.
 */
#include "hooking/hook_engine.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "hooking/code_memory.h"
#include "hooking/suspended_threads.h"
#include "hooking/trampoline.h"

namespace {

// On x86-64 the detour may be anywhere, so the patch jumps to a relay (jmp [rip+0] and the
// detour's address) kept behind the trampoline in the same slot, within reach of the target.
constexpr bool kUseRelay = NativeCpuMode() == CpuMode::X64;
constexpr size_t kRelayOffset = kTrampolineCapacity;
// Six bytes of jmp [rip+0] followed by the eight-byte detour address.
constexpr size_t kRelaySize = 14;
static_assert(kRelayOffset + kRelaySize <= kCodeSlotSize, "relay must fit in the slot");

struct Hook {
    uint8_t* target;
    void* detour;
    uint8_t* slot;  // the trampoline, then the relay
    // The bytes the patch covers, copied before patching so that disabling can restore them.
    uint8_t originalBytes[kPatchSize];
    size_t instructionCount;
    // Parallel arrays: entry i gives the start of the i-th moved instruction in the target and in
    // the trampoline; only the first instructionCount entries are meaningful.
    uint8_t targetOffsets[kMaxMovedInstructions];
    uint8_t trampolineOffsets[kMaxMovedInstructions];
    bool enabled;
};

SRWLOCK EngineLock = SRWLOCK_INIT;
bool Initialized = false;
// Pointers into Hooks, such as FindHook's result, stay valid only under EngineLock and until the
// next push_back or clear.
std::vector<Hook> Hooks;

class EngineLockGuard {
public:
    EngineLockGuard() { AcquireSRWLockExclusive(&EngineLock); }
    ~EngineLockGuard() { ReleaseSRWLockExclusive(&EngineLock); }
    EngineLockGuard(const EngineLockGuard&) = delete;
    EngineLockGuard& operator=(const EngineLockGuard&) = delete;
};

Hook* FindHook(const void* target) {
    for (Hook& hook : Hooks)
        if (hook.target == target) return &hook;
    return nullptr;
}

bool IsUsable(const MEMORY_BASIC_INFORMATION& info) {
    return info.State == MEM_COMMIT && !(info.Protect & (PAGE_GUARD | PAGE_NOACCESS));
}

bool IsExecutable(const void* address) {
    MEMORY_BASIC_INFORMATION info;
    if (!address || !VirtualQuery(address, &info, sizeof info) || !IsUsable(info)) return false;
    return (info.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// Copies up to `size` bytes of code, stopping at the first page that cannot be read (a short
// function may end right before one).
size_t ReadCode(const uint8_t* address, uint8_t* buffer, size_t size) {
    size_t readable = 0;
    while (readable < size) {
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(address + readable, &info, sizeof info) || !IsUsable(info)) break;
        // Advances to the end of the region just queried, capped at size. Example: code 2 bytes
        // before a page whose successor is not committed reads 2 bytes, and HookCreate then
        // rejects it as shorter than kPatchSize.
        size_t regionEnd = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize - address;
        readable = regionEnd < size ? regionEnd : size;
    }
    std::memcpy(buffer, address, readable);
    return readable;
}

void WriteRelay(uint8_t* relay, void* detour) {
    // A zero displacement makes the jump read the 8-byte address stored directly after the
    // instruction.
    static const uint8_t kJumpIndirect[] = {0xFF, 0x25, 0, 0, 0, 0};  // jmp [rip+0]
    uint64_t destination = reinterpret_cast<uintptr_t>(detour);
    std::memcpy(relay, kJumpIndirect, sizeof kJumpIndirect);
    std::memcpy(relay + sizeof kJumpIndirect, &destination, sizeof destination);
}

// A thread stopped on a moved instruction continues on its copy, and back.
uintptr_t ToTrampoline(const Hook& hook, uintptr_t ip) {
    for (size_t i = 0; i < hook.instructionCount; ++i)
        if (ip == reinterpret_cast<uintptr_t>(hook.target) + hook.targetOffsets[i])
            return reinterpret_cast<uintptr_t>(hook.slot) + hook.trampolineOffsets[i];
    return ip;
}

uintptr_t ToTarget(const Hook& hook, uintptr_t ip) {
    for (size_t i = 0; i < hook.instructionCount; ++i)
        if (ip == reinterpret_cast<uintptr_t>(hook.slot) + hook.trampolineOffsets[i])
            return reinterpret_cast<uintptr_t>(hook.target) + hook.targetOffsets[i];
    // A thread at the relay goes straight to the detour, where the relay would have taken it
    // anyway, so it no longer depends on the slot.
    if (kUseRelay && ip == reinterpret_cast<uintptr_t>(hook.slot) + kRelayOffset)
        return reinterpret_cast<uintptr_t>(hook.detour);
    return ip;
}

// Writes the jump to the detour, or the original bytes, with every other thread suspended.
HookStatus SetPatched(Hook& hook, bool patched, SuspendedThreads& threads) {
    DWORD protection;
    if (!VirtualProtect(hook.target, kPatchSize, PAGE_EXECUTE_READWRITE, &protection))
        return HookStatus::MemoryProtect;
    threads.MoveInstructionPointers(
        [&hook, patched](uintptr_t ip) { return patched ? ToTrampoline(hook, ip) : ToTarget(hook, ip); });
    if (patched) {
        uintptr_t destination = kUseRelay ? reinterpret_cast<uintptr_t>(hook.slot + kRelayOffset)
                                          : reinterpret_cast<uintptr_t>(hook.detour);
        // rel32 counts from the end of the 5-byte jump. Example: target 0x401000 and destination
        // 0x402000 give 0x402000 - 0x401005 = 0xFFB. On x86-64 the relay lies within
        // kCodeSlotReach, so the truncation keeps the value, and on x86 the 32-bit wrap reaches
        // any address.
        uint32_t rel = static_cast<uint32_t>(destination - (reinterpret_cast<uintptr_t>(hook.target) + kPatchSize));
        uint8_t jump[kPatchSize] = {0xE9};
        std::memcpy(jump + 1, &rel, sizeof rel);
        std::memcpy(hook.target, jump, kPatchSize);
    } else {
        std::memcpy(hook.target, hook.originalBytes, kPatchSize);
    }
    // Restores the protection the target had before the write.
    VirtualProtect(hook.target, kPatchSize, protection, &protection);
    FlushInstructionCache(GetCurrentProcess(), hook.target, kPatchSize);
    hook.enabled = patched;
    return HookStatus::Ok;
}

HookStatus SetEnabled(void* target, bool enabled) {
    EngineLockGuard guard;
    if (!Initialized) return HookStatus::NotInitialized;
    Hook* hook = FindHook(target);
    if (!hook) return HookStatus::NotCreated;
    // Asking for the state the hook already has changes nothing and is reported as its own status.
    if (hook->enabled == enabled) return enabled ? HookStatus::AlreadyEnabled : HookStatus::AlreadyDisabled;
    // Other threads stay held for the lifetime of this object, which spans the whole patch.
    SuspendedThreads threads;
    return SetPatched(*hook, enabled, threads);
}

}  // namespace

HookStatus HookInitialize() {
    EngineLockGuard guard;
    if (Initialized) return HookStatus::AlreadyInitialized;
    Initialized = true;
    return HookStatus::Ok;
}

HookStatus HookCreate(void* target, void* detour, void** trampoline) {
    EngineLockGuard guard;
    if (!Initialized) return HookStatus::NotInitialized;
    if (!IsExecutable(target) || !IsExecutable(detour)) return HookStatus::NotExecutable;
    if (FindHook(target)) return HookStatus::AlreadyCreated;

    // The slot is taken first so BuildTrampoline can re-base relative operands to its address, and
    // every failure after this point hands it back.
    uint8_t* slot = AllocateCodeSlot(target);
    if (!slot) return HookStatus::MemoryAlloc;
    uint8_t code[32];
    size_t readable = ReadCode(static_cast<uint8_t*>(target), code, sizeof code);
    Trampoline moved;
    // With fewer readable bytes than the patch covers, the jump would overwrite bytes that were
    // never copied.
    if (readable < kPatchSize || !BuildTrampoline(code, readable, reinterpret_cast<uintptr_t>(target),
                                                  reinterpret_cast<uintptr_t>(slot), NativeCpuMode(), moved)) {
        FreeCodeSlot(slot);
        return HookStatus::UnsupportedFunction;
    }
    std::memcpy(slot, moved.code, moved.size);
    if (kUseRelay) WriteRelay(slot + kRelayOffset, detour);
    // Flushes the whole slot because both the trampoline and the relay were written into it.
    FlushInstructionCache(GetCurrentProcess(), slot, kCodeSlotSize);

    // Zero-initialised, so a new hook starts disabled.
    Hook hook = {};
    hook.target = static_cast<uint8_t*>(target);
    hook.detour = detour;
    hook.slot = slot;
    std::memcpy(hook.originalBytes, code, kPatchSize);
    hook.instructionCount = moved.instructionCount;
    std::memcpy(hook.targetOffsets, moved.targetOffsets, sizeof hook.targetOffsets);
    std::memcpy(hook.trampolineOffsets, moved.trampolineOffsets, sizeof hook.trampolineOffsets);
    Hooks.push_back(hook);
    // The trampoline begins at the slot's first byte.
    if (trampoline) *trampoline = slot;
    return HookStatus::Ok;
}

HookStatus HookEnable(void* target) { return SetEnabled(target, true); }

HookStatus HookDisable(void* target) { return SetEnabled(target, false); }

HookStatus HookUninitialize() {
    EngineLockGuard guard;
    if (!Initialized) return HookStatus::NotInitialized;
    HookStatus status = HookStatus::Ok;
    {
        // One suspension covers every hook, so threads are moved out of all trampolines and relays
        // before any slot memory is released.
        SuspendedThreads threads;
        for (Hook& hook : Hooks) {
            if (hook.enabled) {
                HookStatus restored = SetPatched(hook, false, threads);
                // Keeps the last failure, and the remaining hooks are still restored.
                if (restored != HookStatus::Ok) status = restored;
            } else {
                // A detour may have entered the trampoline after the hook was disabled.
                threads.MoveInstructionPointers([&hook](uintptr_t ip) { return ToTarget(hook, ip); });
            }
        }
    }
    // A jump that could not be taken out still leads into its slot: keep the memory then.
    if (status == HookStatus::Ok) FreeAllCodeSlots();
    // The list is dropped whatever the status, so a target whose patch stayed in can no longer be
    // reached through the engine, and a later HookInitialize starts empty.
    Hooks.clear();
    Hooks.shrink_to_fit();
    Initialized = false;
    return status;
}

const char* HookStatusName(HookStatus status) {
    switch (status) {
    case HookStatus::Ok: return "ok";
    case HookStatus::NotInitialized: return "not initialized";
    case HookStatus::AlreadyInitialized: return "already initialized";
    case HookStatus::AlreadyCreated: return "already created";
    case HookStatus::NotCreated: return "not created";
    case HookStatus::AlreadyEnabled: return "already enabled";
    case HookStatus::AlreadyDisabled: return "already disabled";
    case HookStatus::NotExecutable: return "not executable";
    case HookStatus::UnsupportedFunction: return "unsupported function";
    case HookStatus::MemoryAlloc: return "memory allocation failed";
    case HookStatus::MemoryProtect: return "memory protection failed";
    }
    // Reached only for a value outside the enumerators, such as one cast from an int.
    return "unknown";
}
