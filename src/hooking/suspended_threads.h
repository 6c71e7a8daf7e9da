#pragma once
// Holds every other thread of the process suspended for as long as it lives, so code can be
// patched under them. While it lives nothing may allocate from the heap: a suspended thread
// may hold the heap's lock.
#include <windows.h>

#include <cstdint>
#include <vector>

class SuspendedThreads {
public:
    SuspendedThreads();
    ~SuspendedThreads();
    SuspendedThreads(const SuspendedThreads&) = delete;
    SuspendedThreads& operator=(const SuspendedThreads&) = delete;

    // Gives each suspended thread the instruction pointer `relocate(ip)` returns for its own.
    template <typename Relocate>
    void MoveInstructionPointers(Relocate relocate) {
        for (HANDLE thread : threads_) {
            uintptr_t ip;
            if (!ReadInstructionPointer(thread, ip)) continue;
            uintptr_t moved = relocate(ip);
            if (moved != ip) WriteInstructionPointer(thread, moved);
        }
    }

private:
    static bool ReadInstructionPointer(HANDLE thread, uintptr_t& ip);
    static void WriteInstructionPointer(HANDLE thread, uintptr_t ip);

    std::vector<HANDLE> threads_;
};
