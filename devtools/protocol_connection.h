#pragma once
// The engine's one connection to the browser: a transport (a WebSocket on loopback, or the
// pipe pair of a launched browser) that carries the DevTools protocol's JSON, with flattened target sessions (a command or event names its session by
// "sessionId"; the browser's own session has none).
//
// Threads: Send may be called from any thread and never waits for the peer: a writer thread of
// the connection sends. Results and events are delivered in the order they arrived, on the
// connection's own reader thread, through the Dispatcher given to Open;
// the engine posts them to its UI thread from there. Once Close has returned, nothing more is
// delivered.
#include <jansson.h>

#include <functional>
#include <memory>
#include <string>

#include "message_transport.h"

namespace devtools {

// result is the command's "result" object, error its "error" object; exactly one is non-null,
// both borrowed for the call. A command that never got an answer because the connection ended
// gets an error object with "message": "connection closed".
using ResultHandler = std::function<void(json_t* result, json_t* error)>;
// method, sessionId ("" for the browser session) and params (borrowed; an empty object when the
// message had none).
using EventHandler = std::function<void(const std::string& method, const std::string& sessionId, json_t* params)>;

struct Dispatcher {
    EventHandler onEvent;
    // Called once when the connection ends for any reason other than Close (the browser quit,
    // or stopped answering the liveness probe).
    std::function<void()> onDisconnect;
};

// A command the peer answers at once whatever its pages do, sent every intervalMs; a probe
// unanswered after timeoutMs (or that cannot even be queued) means the peer stalled, and the
// connection ends as if the peer had closed it. No method: no probe.
struct LivenessProbe {
    const char* method = nullptr;
    unsigned intervalMs = 5000;
    unsigned timeoutMs = 20000;
};

class ProtocolConnection {
public:
    ProtocolConnection();
    ~ProtocolConnection();  // Close()
    ProtocolConnection(const ProtocolConnection&) = delete;
    ProtocolConnection& operator=(const ProtocolConnection&) = delete;

    // Connects to a "ws://127.0.0.1:PORT/devtools/browser/..." URL (loopback only), completes
    // the WebSocket handshake and starts the reader and writer threads. False (with a reason
    // in *error) when it cannot; never waits longer than timeoutMs.
    bool Open(const std::string& webSocketUrl, Dispatcher dispatcher, unsigned timeoutMs, std::string* error,
              LivenessProbe probe = {});
    // Starts the threads on a transport already connected (the pipe of a launched browser).
    bool Open(std::unique_ptr<MessageTransport> transport, Dispatcher dispatcher, std::string* error,
              LivenessProbe probe = {});

    // Queues {"id", "method", "params", "sessionId"?} for the writer thread and returns at once;
    // params is stolen (may be null). onResult may be empty. Returns the command's id; 0 when
    // the connection is not open or the queue is full (onResult is then called with the
    // "connection closed" or "queue full" error before Send returns). A message the peer sends
    // that is too large to keep answers its command with the "message too large" error.
    int Send(const char* method, json_t* params, const std::string& sessionId = "", ResultHandler onResult = {});

    // The most the queue of unsent commands holds; a command beyond it is dropped.
    static constexpr size_t MaxQueuedMessages = 1024;
    static constexpr size_t MaxQueuedBytes = 8u << 20;

    // Sends and waits for the answer; for start-up only, never on the reader thread. Returns the
    // result object with one reference for the caller, or null (error text in *error).
    json_t* Call(const char* method, json_t* params, const std::string& sessionId, unsigned timeoutMs,
                 std::string* error);

    bool IsOpen() const;
    void Close();

private:
    struct State;
    State* state_;
};

}  // namespace devtools
