#pragma once
// Process exit: by the time a library's static objects are destroyed, every other thread is gone
// (some may have died holding a lock) and the loader lock is held. Objects that would close
// connections, join threads or wait for a browser are left as they are then; the system frees
// the memory and closes the handles, and the browser's job ends it.
#include <windows.h>

namespace devtools {

inline bool ProcessEnding() {
    using Query = BOOLEAN(WINAPI*)();
    static const Query query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    return query && query();
}

}  // namespace devtools
