/*
 * Suspends every other thread of the current process on construction and resumes them on
 * destruction, so code can be rewritten while none of them runs. The constructor lists thread ids
 * first, then opens and suspends each one, keeping only the handles it managed to suspend. The
 * destructor resumes and closes exactly those. Instruction pointers are read and written through
 * each thread's context, asking only for the control registers.
 */
#include "hooking/suspended_threads.h"

#include <tlhelp32.h>

namespace {

// Suspend and resume, plus reading and setting the context, which moving an instruction pointer
// needs.
constexpr DWORD kThreadAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                                THREAD_QUERY_INFORMATION;

// Ids of the process's other threads. Taken before anything is suspended, since the
// snapshot allocates.
std::vector<DWORD> OtherThreadIds() {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // Entries whose reported size does not reach the owner-process field are skipped, since
        // that field cannot be trusted for them.
        if (entry.dwSize >= offsetof(THREADENTRY32, th32OwnerProcessID) + sizeof entry.th32OwnerProcessID &&
            entry.th32OwnerProcessID == process && entry.th32ThreadID != self)
            ids.push_back(entry.th32ThreadID);
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return ids;
}

}  // namespace

SuspendedThreads::SuspendedThreads() {
    std::vector<DWORD> ids = OtherThreadIds();
    threads_.reserve(ids.size());  // no allocation once the first thread stops
    for (DWORD id : ids) {
        HANDLE thread = OpenThread(kThreadAccess, FALSE, id);
        if (!thread) continue;  // it has ended since the snapshot
        // A failed suspension returns (DWORD)-1. That handle is dropped, so the destructor resumes
        // only threads this constructor actually suspended.
        if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
            CloseHandle(thread);
            continue;
        }
        threads_.push_back(thread);
    }
}

SuspendedThreads::~SuspendedThreads() {
    for (HANDLE thread : threads_) {
        ResumeThread(thread);
        CloseHandle(thread);
    }
}

// Reading the context also waits until the suspension has taken effect.
bool SuspendedThreads::ReadInstructionPointer(HANDLE thread, uintptr_t& ip) {
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread, &context)) return false;
#if defined(__x86_64__) || defined(_M_X64)
    ip = context.Rip;
#else
    ip = context.Eip;
#endif
    return true;
}

void SuspendedThreads::WriteInstructionPointer(HANDLE thread, uintptr_t ip) {
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    // When the context cannot be read, the thread keeps its current instruction pointer.
    if (!GetThreadContext(thread, &context)) return;
#if defined(__x86_64__) || defined(_M_X64)
    context.Rip = ip;
#else
    context.Eip = ip;
#endif
    SetThreadContext(thread, &context);
}
