#pragma once
// The host's side of the fixed addresses: memory at every address the module uses, machine
// code stubs there that forward to recording functions, and the patch sites' original bytes.
#include <windows.h>
#include <cstdint>

namespace standin {

// Counters of the host functions the module may call.
struct HostCalls {
    LONG frameBody;
    LONG notifyGetObject;
    LONG notifyMethod;
    LONG notifyLastArgs[2];
    LONG cursorFirst;
    LONG cursorSecond;
    LONG textureFailure;
    LONG textureFailureArg;
};
extern HostCalls Calls;

// Makes the host address range usable and writes the stubs; false when the arena does not
// cover every host address (the stand-in's own image grew too large).
bool PrepareHostMemory();
// The original first bytes of the host's frame function, for checking the hook.
bool FrameEntryIntact();
// The host's per-frame function as the game calls it.
uintptr_t CallHostFrame();

}  // namespace standin
