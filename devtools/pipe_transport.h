#pragma once
// The pipe pair of a browser the engine launched with --remote-debugging-pipe: the browser reads
// commands from its descriptor 3 and writes answers and events to its descriptor 4, each
// message ended by a NUL byte. No port is opened, so no other local program can reach the
// browser's DevTools.
//
// The engine's ends are overlapped named-pipe instances that admit exactly one local client,
// the browser's end opened at creation; every wait also ends on an abort.
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "message_transport.h"

namespace devtools {

// The pipes' security descriptor as SDDL: owned by the current user, whose one entry grants all
// access, nothing inherited. Empty when the user's identity cannot be read.
std::wstring CurrentUserOnlyDescriptor();
// An inheritable copy of a handle, for one CreateProcess; the caller closes it right after.
HANDLE InheritableCopy(HANDLE handle);

class PipeTransport : public MessageTransport {
public:
    // The browser's ends: synchronous, for its descriptors 3 (read) and 4 (write); not
    // inheritable, so that no process another thread starts meanwhile takes them.
    struct ChildEnds {
        HANDLE read = nullptr;
        HANDLE write = nullptr;
    };
    // A new pair; the caller hands *child to the browser and closes both after CreateProcess.
    // Null with a reason when the system gives no pipe.
    static std::unique_ptr<PipeTransport> Create(ChildEnds* child, std::string* error);
    ~PipeTransport() override;
    PipeTransport(const PipeTransport&) = delete;
    PipeTransport& operator=(const PipeTransport&) = delete;

    bool ReadMessage(std::string* message, bool* dropped, std::string* error) override;
    // ReadMessage that gives up after timeoutMs (false with *timedOut set); a message begun is
    // kept for the next call.
    bool ReadMessageWithin(unsigned timeoutMs, std::string* message, bool* dropped, std::string* error, bool* timedOut);
    bool SendText(const std::string& text) override;
    // Closes the engine's writing end: the browser reads what was sent, then the end, and quits.
    void Shutdown() override;
    void Abort() override;

private:
    PipeTransport() = default;
    bool Fill(unsigned timeoutMs, std::string* error, bool* timedOut);
    void Keep(const char* data, size_t length);
    bool WriteAll(const char* data, size_t length);

    HANDLE toBrowser_ = INVALID_HANDLE_VALUE;  // its descriptor 3 reads what this end writes
    HANDLE fromBrowser_ = INVALID_HANDLE_VALUE;  // what its descriptor 4 writes
    HANDLE abortEvent_ = nullptr;  // manual reset: wakes every wait for good
    HANDLE readDone_ = nullptr;
    HANDLE writeDone_ = nullptr;
    std::atomic<bool> aborted_{false};
    std::mutex sendMutex_;  // held by a send; Shutdown takes it to close toBrowser_

    // The reader's alone: bytes read and not yet consumed, and the message they are building.
    char buffer_[64 * 1024];
    size_t bufferLength_ = 0;
    size_t bufferPos_ = 0;
    std::string partial_;
    bool partialDropped_ = false;
};

}  // namespace devtools
