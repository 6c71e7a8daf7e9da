#pragma once
// A minimal RFC 6455 WebSocket client over Winsock, for one peer on loopback: the opening
// handshake with its accept key checked, masked client frames, messages reassembled from
// fragments, pings answered, and the closing handshake.
//
// Threads: one reader calls ReadMessage; SendText and Shutdown may be called from any thread.
#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "message_transport.h"

namespace devtools {

// "ws://host:port/path" split; the host must be a loopback name or address.
struct WebSocketAddress {
    std::string host;
    uint16_t port = 0;
    std::string path;
};
bool ParseLoopbackWebSocketUrl(const std::string& url, WebSocketAddress* address, std::string* error);

// True for "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
bool IsLoopbackHost(const std::string& host);

class WebSocket : public MessageTransport {
public:
    // The longest a blocked reader or sender waits before it looks for an abort again.
    static constexpr unsigned WaitStepMs = 200;

    WebSocket();
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Connects and completes the handshake within timeoutMs.
    bool Connect(const WebSocketAddress& address, unsigned timeoutMs, std::string* error);

    // Blocks until a whole text or binary message arrived (true) or the connection ended
    // (false, with the reason in *error). Control frames are handled on the way. A message
    // above MaxMessageBytes, or one there is no memory for, is read to its end and dropped
    // without being stored: true with *dropped set and its first DroppedHeadBytes in *message.
    bool ReadMessage(std::string* message, bool* dropped, std::string* error) override;

    // One text message in one masked frame; false when the connection is gone.
    bool SendText(const std::string& text) override;

    // Sends a close frame (once) and shuts the socket down, which wakes a blocked reader.
    void Shutdown() override;
    // Shuts the socket down without a close frame: the peer is not answering.
    void Abort() override;

private:
    bool SendFrame(uint8_t opcode, const char* payload, size_t length);
    bool SendAll(const char* data, size_t length);
    bool ReadExact(char* data, size_t length);
    bool WaitReady(bool forWriting);
    // recv that waits in short steps; -1 on error or abort, 0 when the peer closed.
    int ReceiveSome(char* data, size_t length);
    // Reads a payload into the message as it arrives, or past it once the message is dropped.
    bool ReadPayload(uint64_t length, std::string* message, bool* dropped);
    bool Skip(uint64_t length);
    bool ReadHandshakeResponse(const std::string& expectedAccept, std::string* error);

    SOCKET socket_ = INVALID_SOCKET;
    std::mutex sendMutex_;
    bool closeSent_ = false;  // under sendMutex_
    std::atomic<bool> aborted_{false};  // Shutdown or Abort: readers and senders stop waiting
    // Bytes received but not yet consumed (the reader's alone).
    std::string buffer_;
    size_t bufferPos_ = 0;
};

}  // namespace devtools
