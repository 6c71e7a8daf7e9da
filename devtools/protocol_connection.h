#pragma once
// The engine's one connection to the browser: a WebSocket on loopback that carries the DevTools
// protocol's JSON, with flattened target sessions (a command or event names its session by
// "sessionId"; the browser's own session has none).
//
// Threads: Send may be called from any thread. Results and events are delivered in the order
// they arrived, on the connection's own reader thread, through the Dispatcher given to Open;
// the engine posts them to its UI thread from there. Once Close has returned, nothing more is
// delivered.
#include <jansson.h>

#include <functional>
#include <string>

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
    // Called once when the connection ends for any reason other than Close (the browser quit).
    std::function<void()> onDisconnect;
};

class ProtocolConnection {
public:
    ProtocolConnection();
    ~ProtocolConnection();  // Close()
    ProtocolConnection(const ProtocolConnection&) = delete;
    ProtocolConnection& operator=(const ProtocolConnection&) = delete;

    // Connects to a "ws://127.0.0.1:PORT/devtools/browser/..." URL (loopback only), completes
    // the WebSocket handshake and starts the reader thread. False (with a reason in *error)
    // when it cannot; never waits longer than timeoutMs.
    bool Open(const std::string& webSocketUrl, Dispatcher dispatcher, unsigned timeoutMs, std::string* error);

    // Sends {"id", "method", "params", "sessionId"?}; params is stolen (may be null). onResult
    // may be empty. Returns the command's id, 0 when the connection is not open (onResult is
    // then called with the "connection closed" error before Send returns).
    int Send(const char* method, json_t* params, const std::string& sessionId = "", ResultHandler onResult = {});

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
