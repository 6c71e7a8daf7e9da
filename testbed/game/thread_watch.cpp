/*
 * Redirects a loaded module's msvcrt _beginthread import to a replacement that starts the thread
 * with CreateThread and records its handle in a list shared under a mutex. ImportSlot walks the
 * module's import descriptors to find that slot by name, and WatchThreadsStartedBy overwrites it,
 * so it must run before the module starts any thread. The two counters read the same list. Handles
 * are never closed, so a thread that has already finished still reports as ended.
 */
#include "thread_watch.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace standin {
namespace {

using StartRoutine = void(__cdecl*)(void*);

// Allocated on the heap for each thread; once CreateThread succeeds, the new thread owns it and
// frees it.
struct ThreadStart {
    StartRoutine routine;
    void* argument;
};

std::mutex ThreadsLock;
std::vector<HANDLE> Threads;  // kept open until the process ends

// Copies the block to the stack and frees it before calling the routine, so nothing leaks when the
// routine ends the thread without returning.
DWORD WINAPI RunThreadStart(void* parameter) {
    ThreadStart start = *static_cast<ThreadStart*>(parameter);
    delete static_cast<ThreadStart*>(parameter);
    start.routine(start.argument);  // usually ends the thread with _endthread
    return 0;
}

// _beginthread as the module sees it: the same start, the same result.
uintptr_t __cdecl WatchedBeginThread(StartRoutine routine, unsigned stackSize, void* argument) {
    auto* start = new ThreadStart{routine, argument};
    HANDLE thread = CreateThread(nullptr, stackSize, &RunThreadStart, start, 0, nullptr);
    if (!thread) {
        // The thread never started, so the block is still ours to free; -1 is _beginthread's
        // failure result.
        delete start;
        return static_cast<uintptr_t>(-1);
    }
    // The handle is added only after the thread starts; a thread that has already exited still
    // counts, because its handle stays signalled.
    std::lock_guard<std::mutex> hold(ThreadsLock);
    Threads.push_back(thread);
    return reinterpret_cast<uintptr_t>(thread);
}

// The module's import address slot of a function of a library, or null.
void** ImportSlot(HMODULE module, const char* library, const char* function) {
    auto base = reinterpret_cast<uint8_t*>(module);
    auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return nullptr;
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name; ++entry) {
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), library) != 0) continue;
        // The name table comes from OriginalFirstThunk because FirstThunk holds resolved addresses
        // after loading; FirstThunk is the fallback when there is no separate table.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // Ordinal imports have no name to compare, but slots still advances in step with
            // names.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

}  // namespace

void WatchThreadsStartedBy(HMODULE module) {
    void** slot = ImportSlot(module, "msvcrt.dll", "_beginthread");
    DWORD old = 0;
    // Import slots are usually read-only; the slot is made writable for one pointer and its old
    // protection is restored afterwards.
    if (!slot || !VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return;
    *slot = reinterpret_cast<void*>(&WatchedBeginThread);
    VirtualProtect(slot, sizeof *slot, old, &old);
}

int WatchedThreadsStarted() {
    std::lock_guard<std::mutex> hold(ThreadsLock);
    return static_cast<int>(Threads.size());
}

int WatchedThreadsEnded() {
    std::lock_guard<std::mutex> hold(ThreadsLock);
    int ended = 0;
    // A zero timeout only polls; each signalled handle adds 1, because the comparison converts to
    // 0 or 1.
    for (HANDLE thread : Threads) ended += WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    return ended;
}

}  // namespace standin
