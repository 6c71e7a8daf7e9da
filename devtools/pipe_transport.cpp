#include "pipe_transport.h"

#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace devtools {
namespace {

constexpr DWORD PipeBufferBytes = 64 * 1024;
constexpr DWORD WriteChunkBytes = 1 << 20;

// One named-pipe instance in one direction, and the client end for the browser opened at once:
// the instance takes no second client, a name someone else made first is refused, and only the
// current user may open it. Neither end is inheritable: the browser gets copies of its ends
// made for its CreateProcess alone (InheritableCopy).
bool OpenPipePair(DWORD direction, HANDLE* ours, HANDLE* theirs, std::string* error) {
    static std::atomic<unsigned> counter{0};
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    wchar_t name[96];
    swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\orvelane-devtools-%lu-%u-%llx",
             GetCurrentProcessId(), ++counter, static_cast<unsigned long long>(now.QuadPart));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring sddl = CurrentUserOnlyDescriptor();
    if (sddl.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                              &descriptor, nullptr)) {
        *error = "cannot describe the DevTools pipe's access (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    SECURITY_ATTRIBUTES userOnly = {sizeof userOnly, descriptor, FALSE};
    *ours = CreateNamedPipeW(name, direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                             PipeBufferBytes, PipeBufferBytes, 0, &userOnly);
    DWORD createError = GetLastError();
    LocalFree(descriptor);
    if (*ours == INVALID_HANDLE_VALUE) {
        *error = "cannot create the DevTools pipe (error " + std::to_string(createError) + ")";
        return false;
    }
    *theirs = CreateFileW(name, direction == PIPE_ACCESS_OUTBOUND ? GENERIC_READ : GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (*theirs == INVALID_HANDLE_VALUE) {
        *error = "cannot open the DevTools pipe (error " + std::to_string(GetLastError()) + ")";
        CloseHandle(*ours);
        *ours = INVALID_HANDLE_VALUE;
        *theirs = nullptr;
        return false;
    }
    return true;
}

void CloseIfOpen(HANDLE* handle) {
    if (*handle && *handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
    *handle = nullptr;
}

}  // namespace

std::wstring CurrentUserOnlyDescriptor() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    wchar_t* sid = nullptr;
    bool ok = size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
              ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid);
    CloseHandle(token);
    if (!ok) return std::wstring();
    // Owned by the user, whose one entry grants all access; nothing is inherited from the parent.
    std::wstring sddl = std::wstring(L"O:") + sid + L"D:P(A;;GA;;;" + sid + L")";
    LocalFree(sid);
    return sddl;
}

HANDLE InheritableCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

std::unique_ptr<PipeTransport> PipeTransport::Create(ChildEnds* child, std::string* error) {
    *child = ChildEnds();
    std::unique_ptr<PipeTransport> pipe(new PipeTransport);
    pipe->abortEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pipe->readDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pipe->writeDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!pipe->abortEvent_ || !pipe->readDone_ || !pipe->writeDone_) {
        *error = "cannot create the DevTools pipe's events";
        return nullptr;
    }
    if (!OpenPipePair(PIPE_ACCESS_OUTBOUND, &pipe->toBrowser_, &child->read, error) ||
        !OpenPipePair(PIPE_ACCESS_INBOUND, &pipe->fromBrowser_, &child->write, error)) {
        CloseIfOpen(&child->read);
        CloseIfOpen(&child->write);
        return nullptr;
    }
    return pipe;
}

PipeTransport::~PipeTransport() {
    CloseIfOpen(&toBrowser_);
    CloseIfOpen(&fromBrowser_);
    CloseIfOpen(&abortEvent_);
    CloseIfOpen(&readDone_);
    CloseIfOpen(&writeDone_);
}

bool PipeTransport::ReadMessage(std::string* message, bool* dropped, std::string* error) {
    bool timedOut = false;
    return ReadMessageWithin(INFINITE, message, dropped, error, &timedOut);
}

bool PipeTransport::ReadMessageWithin(unsigned timeoutMs, std::string* message, bool* dropped, std::string* error,
                                      bool* timedOut) {
    *timedOut = false;
    for (;;) {
        while (bufferPos_ < bufferLength_) {
            const char* start = buffer_ + bufferPos_;
            size_t available = bufferLength_ - bufferPos_;
            const char* end = static_cast<const char*>(std::memchr(start, '\0', available));
            size_t take = end ? static_cast<size_t>(end - start) : available;
            Keep(start, take);
            bufferPos_ += take + (end ? 1 : 0);
            if (end) {
                *message = std::move(partial_);
                *dropped = partialDropped_;
                partial_ = std::string();
                partialDropped_ = false;
                return true;
            }
        }
        if (!Fill(timeoutMs, error, timedOut)) return false;
    }
}

// Adds bytes to the message being read; past the limit (or the memory) only its head is kept
// and the rest is passed over until its NUL.
void PipeTransport::Keep(const char* data, size_t length) {
    if (!partialDropped_ && length <= MaxMessageBytes - partial_.size()) {
        try {
            partial_.append(data, length);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    partialDropped_ = true;
    try {
        if (partial_.size() > DroppedHeadBytes) {
            partial_.resize(DroppedHeadBytes);
            partial_.shrink_to_fit();
        }
        size_t room = DroppedHeadBytes - partial_.size();
        partial_.append(data, length < room ? length : room);
    } catch (const std::bad_alloc&) {
        // Without its head the message still ends at its NUL; its command waits for the probe.
    }
}

// Reads what the browser wrote next into buffer_; false when the pipe ended, the transport was
// aborted, or timeoutMs passed.
bool PipeTransport::Fill(unsigned timeoutMs, std::string* error, bool* timedOut) {
    bufferLength_ = bufferPos_ = 0;
    for (;;) {
        if (aborted_) {
            *error = "connection closed";
            return false;
        }
        OVERLAPPED operation = {};
        operation.hEvent = readDone_;
        DWORD got = 0;
        DWORD wait = WAIT_OBJECT_0;
        BOOL ok = ReadFile(fromBrowser_, buffer_, sizeof buffer_, nullptr, &operation);
        if (ok || GetLastError() == ERROR_IO_PENDING) {
            HANDLE waits[2] = {readDone_, abortEvent_};
            wait = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
            if (wait != WAIT_OBJECT_0) CancelIoEx(fromBrowser_, &operation);
            ok = GetOverlappedResult(fromBrowser_, &operation, &got, TRUE);
        }
        if (ok && got > 0) {
            bufferLength_ = got;  // what arrived before a cancel is kept
            return true;
        }
        DWORD code = ok ? ERROR_SUCCESS : GetLastError();
        if (wait == WAIT_TIMEOUT && code == ERROR_OPERATION_ABORTED) {
            *timedOut = true;
            *error = "no message in time";
            return false;
        }
        if (!ok && !aborted_) {
            *error = code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA
                         ? "the browser closed its DevTools pipe"
                         : "the DevTools pipe failed (error " + std::to_string(code) + ")";
            return false;
        }
    }
}

bool PipeTransport::SendText(const std::string& text) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (aborted_ || toBrowser_ == nullptr) return false;
    return WriteAll(text.data(), text.size()) && WriteAll("", 1);  // the message and its NUL
}

bool PipeTransport::WriteAll(const char* data, size_t length) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(SendTimeoutMs);
    while (length > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        DWORD chunk = length < WriteChunkBytes ? static_cast<DWORD>(length) : WriteChunkBytes;
        OVERLAPPED operation = {};
        operation.hEvent = writeDone_;
        DWORD put = 0;
        BOOL ok = WriteFile(toBrowser_, data, chunk, nullptr, &operation);
        if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
        HANDLE waits[2] = {writeDone_, abortEvent_};
        DWORD wait = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(left));
        if (wait != WAIT_OBJECT_0) CancelIoEx(toBrowser_, &operation);
        ok = GetOverlappedResult(toBrowser_, &operation, &put, TRUE);
        // A browser that takes nothing in time, or an abort: the stream is cut mid-message and
        // the connection ends with it.
        if (!ok || wait != WAIT_OBJECT_0 || put == 0) return false;
        data += put;
        length -= put;
    }
    return true;
}

void PipeTransport::Shutdown() {
    Abort();
    std::lock_guard<std::mutex> lock(sendMutex_);  // a send under way ends on the abort first
    CloseIfOpen(&toBrowser_);
}

void PipeTransport::Abort() {
    aborted_ = true;
    SetEvent(abortEvent_);
}

}  // namespace devtools
