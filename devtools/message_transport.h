#pragma once
// What carries the DevTools protocol's JSON messages between the engine and the browser: a
// WebSocket to a loopback port (a browser the engine attaches to) or the pipe pair of a browser
// the engine launched itself (--remote-debugging-pipe). ProtocolConnection is the same on both.
//
// Threads: one reader calls ReadMessage; one writer calls SendText; Shutdown and Abort may be
// called from any thread and wake both.
#include <cstddef>
#include <cstdint>
#include <string>

namespace devtools {

class MessageTransport {
public:
    // The largest message kept: a page's screencast frame or screenshot fits many times over,
    // and a 32-bit game can still find the room. A larger one is read and thrown away.
    static constexpr uint64_t MaxMessageBytes = 32ull << 20;
    // How much of a thrown-away message is kept, so that the caller can tell whose answer it was.
    static constexpr size_t DroppedHeadBytes = 64;
    // A send the peer does not take within this long fails, and with it the connection.
    static constexpr unsigned SendTimeoutMs = 10000;

    virtual ~MessageTransport() = default;

    // Blocks until a whole message arrived (true) or the connection ended (false, with the reason
    // in *error). A message above MaxMessageBytes, or one there is no memory for, is read to its
    // end without being stored: true with *dropped set and its first DroppedHeadBytes in *message.
    virtual bool ReadMessage(std::string* message, bool* dropped, std::string* error) = 0;
    // One message; false when the connection is gone or the peer took nothing for SendTimeoutMs.
    virtual bool SendText(const std::string& text) = 0;
    // Ends the connection in order (what was sent stays readable for the peer) and wakes a
    // blocked reader.
    virtual void Shutdown() = 0;
    // Ends it at once: the peer is not answering.
    virtual void Abort() = 0;
};

}  // namespace devtools
