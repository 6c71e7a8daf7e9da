#pragma once
// Function hooking: redirects the entry of a function to a replacement (the detour) and keeps a
// trampoline through which the function's own code can still be called with the same
// arguments and calling convention. x86 and x86-64. Every operation is thread-safe, and
// enabling or disabling a hook is safe while other threads run the target.
//
// The target needs 5 bytes of whole instructions that can be moved (a usual prologue, a jump,
// or a short function followed by padding). On x86-64 the patch jumps to a relay placed within
// 1 GB of the target, which jumps on to the detour.

enum class HookStatus : int {
    Ok = 0,
    NotInitialized,      // HookInitialize has not been called (or HookUninitialize since)
    AlreadyInitialized,
    AlreadyCreated,      // the target already has a hook
    NotCreated,          // the target has no hook
    AlreadyEnabled,
    AlreadyDisabled,
    NotExecutable,       // target or detour is not in executable memory
    UnsupportedFunction, // the target's first instructions cannot be moved to a trampoline
    MemoryAlloc,         // no executable memory within reach of the target
    MemoryProtect,       // the target could not be made writable
};

HookStatus HookInitialize();
// Prepares a hook of `target`; it is not active until HookEnable. Stores the trampoline in
// `*trampoline` (when not null).
HookStatus HookCreate(void* target, void* detour, void** trampoline);
HookStatus HookEnable(void* target);
HookStatus HookDisable(void* target);
// Disables and removes every hook and releases the engine's memory. Trampolines are gone
// afterwards: no thread may still be about to call one.
HookStatus HookUninitialize();

// Short English name of a status, for logs and test messages.
const char* HookStatusName(HookStatus status);
