#include "protocol_connection.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "websocket.h"

namespace devtools {

struct ProtocolConnection::State {
    void ReadLoop();

    std::unique_ptr<WebSocket> socket;  // a new one for each Open
    Dispatcher dispatcher;
    std::thread reader;
    std::atomic<DWORD> readerThreadId{0};
    bool deleteOnExit = false;  // destroyed from its own reader thread: the thread frees it

    std::mutex mutex;  // guards what follows
    bool open = false;
    bool closing = false;  // Close was called: the end is not a disconnect
    int nextId = 1;
    std::map<int, ResultHandler> pending;
};

namespace {

json_t* ConnectionClosedError() {
    return json_pack("{s:i, s:s}", "code", -32000, "message", "connection closed");
}

void FailAll(std::map<int, ResultHandler>& handlers) {
    json_t* error = ConnectionClosedError();
    for (auto& entry : handlers) {
        if (entry.second) entry.second(nullptr, error);
    }
    json_decref(error);
}

}  // namespace

ProtocolConnection::ProtocolConnection() : state_(new State) {}

ProtocolConnection::~ProtocolConnection() {
    Close();
    if (state_->reader.joinable()) {  // detached by Close: the reader is this very thread
        state_->reader.detach();
        state_->deleteOnExit = true;
        return;
    }
    delete state_;
}

bool ProtocolConnection::Open(const std::string& webSocketUrl, Dispatcher dispatcher, unsigned timeoutMs,
                              std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    if (state_->reader.joinable() || IsOpen()) {
        *error = "the connection is already open";
        return false;
    }
    WebSocketAddress address;
    if (!ParseLoopbackWebSocketUrl(webSocketUrl, &address, error)) return false;
    auto socket = std::make_unique<WebSocket>();
    if (!socket->Connect(address, timeoutMs, error)) return false;
    state_->socket = std::move(socket);
    state_->dispatcher = std::move(dispatcher);
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->open = true;
        state_->closing = false;
    }
    State* state = state_;
    state_->reader = std::thread([state] {
        state->readerThreadId = GetCurrentThreadId();
        state->ReadLoop();
        if (state->deleteOnExit) delete state;
    });
    return true;
}

void ProtocolConnection::State::ReadLoop() {
    State& s = *this;
    std::string message, reason;
    while (s.socket->ReadMessage(&message, &reason)) {
        json_t* root = json_loadb(message.data(), message.size(), JSON_ALLOW_NUL, nullptr);  // page strings may hold NUL
        if (!json_is_object(root)) {
            json_decref(root);
            continue;  // not the protocol's JSON: nothing to route it to
        }
        json_t* id = json_object_get(root, "id");
        if (json_is_integer(id)) {
            ResultHandler handler;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                auto found = s.pending.find(static_cast<int>(json_integer_value(id)));
                if (found != s.pending.end()) {
                    handler = std::move(found->second);
                    s.pending.erase(found);
                }
            }
            json_t* error = json_object_get(root, "error");
            json_t* result = json_object_get(root, "result");
            json_t* emptyResult = nullptr;
            if (!error && !result) result = emptyResult = json_object();
            if (handler) handler(error ? nullptr : result, error);
            json_decref(emptyResult);
        } else if (const char* method = json_string_value(json_object_get(root, "method"))) {
            const char* sessionId = json_string_value(json_object_get(root, "sessionId"));
            json_t* params = json_object_get(root, "params");
            json_t* emptyParams = nullptr;
            if (!json_is_object(params)) params = emptyParams = json_object();
            if (s.dispatcher.onEvent) s.dispatcher.onEvent(method, sessionId ? sessionId : "", params);
            json_decref(emptyParams);
        }
        json_decref(root);
    }

    std::map<int, ResultHandler> unanswered;
    bool disconnected;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.open = false;
        disconnected = !s.closing;
        unanswered.swap(s.pending);
    }
    FailAll(unanswered);
    if (disconnected && s.dispatcher.onDisconnect) s.dispatcher.onDisconnect();
}

int ProtocolConnection::Send(const char* method, json_t* params, const std::string& sessionId, ResultHandler onResult) {
    State& s = *state_;
    json_t* message = json_object();
    json_object_set_new(message, "method", json_string(method));
    json_object_set_new(message, "params", params ? params : json_object());
    if (!sessionId.empty()) json_object_set_new(message, "sessionId", json_string(sessionId.c_str()));

    int id = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.open && !s.closing) {
            id = s.nextId++;
            if (onResult) s.pending[id] = onResult;
        }
    }
    bool sent = false;
    if (id) {
        json_object_set_new(message, "id", json_integer(id));
        char* text = json_dumps(message, JSON_COMPACT);
        sent = text && s.socket->SendText(text);
        free(text);
    }
    json_decref(message);
    if (sent) return id;

    // Whoever takes the handler out of the table answers it: the reader may have done so already.
    ResultHandler handler;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto found = s.pending.find(id);
        if (found != s.pending.end()) {
            handler = std::move(found->second);
            s.pending.erase(found);
        } else if (!id) {
            handler = std::move(onResult);
        }
    }
    if (handler) {
        json_t* error = ConnectionClosedError();
        handler(nullptr, error);
        json_decref(error);
    }
    return 0;
}

json_t* ProtocolConnection::Call(const char* method, json_t* params, const std::string& sessionId, unsigned timeoutMs,
                                 std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    if (state_->reader.joinable() && GetCurrentThreadId() == state_->readerThreadId) {
        json_decref(params);
        *error = "Call on the reader thread would wait for itself";
        return nullptr;
    }
    // Shared with the handler, which may still run after a timeout.
    struct Answer {
        std::mutex mutex;
        std::condition_variable arrived;
        bool done = false;
        json_t* result = nullptr;
        std::string error;
    };
    auto answer = std::make_shared<Answer>();
    Send(method, params, sessionId, [answer](json_t* result, json_t* failure) {
        std::lock_guard<std::mutex> lock(answer->mutex);
        if (result) {
            answer->result = json_incref(result);
        } else {
            const char* message = json_string_value(json_object_get(failure, "message"));
            answer->error = message ? message : "error";
        }
        answer->done = true;
        answer->arrived.notify_all();
    });
    std::unique_lock<std::mutex> lock(answer->mutex);
    if (!answer->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return answer->done; })) {
        *error = std::string(method) + ": no answer in time";
        return nullptr;
    }
    if (!answer->result) *error = std::string(method) + ": " + answer->error;
    json_t* result = answer->result;
    answer->result = nullptr;
    return result;
}

bool ProtocolConnection::IsOpen() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->open && !state_->closing;
}

void ProtocolConnection::Close() {
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.closing = true;
    }
    if (s.socket) s.socket->Shutdown();
    if (!s.reader.joinable()) return;
    // Closed from one of its own handlers: the loop ends after this message, and the thread
    // stays joinable for the destructor to see.
    if (GetCurrentThreadId() == s.readerThreadId) return;
    s.reader.join();
}

}  // namespace devtools
