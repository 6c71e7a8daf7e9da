#include "protocol_connection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "process_end.h"
#include "websocket.h"

namespace devtools {

using Clock = std::chrono::steady_clock;

// How long a close waits for the queued commands to go out.
constexpr unsigned FlushOnCloseMs = 2000;

struct ProtocolConnection::State {
    void ReadLoop();
    void Dispatch(const std::string& message);
    void AnswerDropped(const std::string& head);
    void WriteLoop();
    // The watchdog: queues the liveness probe and ends a connection that leaves it unanswered,
    // also while the writer is stuck in a send.
    void WatchLoop();
    void CheckLiveness(std::unique_lock<std::mutex>& lock);

    std::unique_ptr<MessageTransport> transport;  // a new one for each Open
    Dispatcher dispatcher;
    LivenessProbe probe;
    std::thread reader, writer, watchdog;
    std::atomic<DWORD> readerThreadId{0};
    bool deleteOnExit = false;  // destroyed from its own reader thread: the thread frees it

    std::mutex mutex;  // guards what follows
    std::condition_variable writerWake, watchdogWake, writerEnded;
    bool writerDone = false;
    bool open = false;
    bool closing = false;  // Close was called: the end is not a disconnect
    bool writerStop = false;
    int nextId = 1;
    std::map<int, ResultHandler> pending;
    std::deque<std::string> outbox;  // commands not yet sent, in order
    size_t outboxBytes = 0;
    bool probeOutstanding = false;
    Clock::time_point probeSent, nextProbe;
};

namespace {

json_t* ConnectionError(const char* message) { return json_pack("{s:i, s:s}", "code", -32000, "message", message); }

json_t* ConnectionClosedError() { return ConnectionError("connection closed"); }

void Answer(const ResultHandler& handler, const char* errorMessage) {
    if (!handler) return;
    json_t* error = ConnectionError(errorMessage);
    handler(nullptr, error);
    json_decref(error);
}

// The id of an answer from the first bytes of its text, as the browser writes answers
// ({"id":N,...}); 0 when the text does not start so.
int AnswerIdOf(const std::string& head) {
    static const char prefix[] = "{\"id\":";
    if (head.compare(0, sizeof prefix - 1, prefix) != 0) return 0;
    const char* digits = head.c_str() + sizeof prefix - 1;
    char* end = nullptr;
    long id = std::strtol(digits, &end, 10);
    return end != digits && id > 0 && id < 0x7FFFFFFF ? static_cast<int>(id) : 0;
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
    if (ProcessEnding()) return;  // its threads are gone, and may have held its locks
    Close();
    if (state_->reader.joinable()) {  // detached by Close: the reader is this very thread
        state_->reader.detach();
        state_->deleteOnExit = true;
        return;
    }
    delete state_;
}

bool ProtocolConnection::Open(const std::string& webSocketUrl, Dispatcher dispatcher, unsigned timeoutMs,
                              std::string* error, LivenessProbe probe) {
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
    return Open(std::move(socket), std::move(dispatcher), error, probe);
}

bool ProtocolConnection::Open(std::unique_ptr<MessageTransport> transport, Dispatcher dispatcher, std::string* error,
                              LivenessProbe probe) {
    std::string ignored;
    if (!error) error = &ignored;
    if (!transport || state_->reader.joinable() || IsOpen()) {
        *error = transport ? "the connection is already open" : "no transport to open";
        return false;
    }
    state_->transport = std::move(transport);
    state_->dispatcher = std::move(dispatcher);
    state_->probe = probe;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->open = true;
        state_->closing = false;
        state_->writerStop = false;
        state_->writerDone = false;
        state_->probeOutstanding = false;
        state_->nextProbe = Clock::now() + std::chrono::milliseconds(probe.intervalMs);
    }
    State* state = state_;
    state_->writer = std::thread([state] { state->WriteLoop(); });
    if (probe.method) state_->watchdog = std::thread([state] { state->WatchLoop(); });
    state_->reader = std::thread([state] {
        state->readerThreadId = GetCurrentThreadId();
        state->ReadLoop();
        if (state->deleteOnExit) delete state;
    });
    return true;
}

// Sends the queue in order; once stopped, what is still queued goes out first (a close sends
// its last commands), unless the peer stopped taking anything.
void ProtocolConnection::State::WriteLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    bool sendFailed = false;
    while (!sendFailed && (!writerStop || !outbox.empty())) {
        if (!outbox.empty()) {
            std::string text = std::move(outbox.front());
            outbox.pop_front();
            outboxBytes -= text.size();
            lock.unlock();
            sendFailed = !transport->SendText(text);
            // A peer that takes nothing within the send timeout is gone: the reader ends it.
            if (sendFailed) transport->Abort();
            lock.lock();
            continue;
        }
        writerWake.wait(lock);
    }
    writerDone = true;
    writerEnded.notify_all();
}

void ProtocolConnection::State::WatchLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!writerStop && open && !closing) {
        CheckLiveness(lock);
        if (writerStop) break;
        Clock::time_point wakeAt = probeOutstanding ? probeSent + std::chrono::milliseconds(probe.timeoutMs) : nextProbe;
        watchdogWake.wait_until(lock, wakeAt);
    }
}

void ProtocolConnection::State::CheckLiveness(std::unique_lock<std::mutex>& lock) {
    Clock::time_point now = Clock::now();
    if (probeOutstanding && now - probeSent >= std::chrono::milliseconds(probe.timeoutMs)) {
        writerStop = true;
        lock.unlock();
        transport->Abort();  // the reader sees the end and reports the disconnect
        lock.lock();
        return;
    }
    if (probeOutstanding || now < nextProbe) return;
    // The probe is never refused for a full queue: a queue that does not drain is what it detects.
    int id = nextId++;
    probeOutstanding = true;
    probeSent = now;
    State* self = this;
    pending[id] = [self](json_t*, json_t*) {
        std::lock_guard<std::mutex> hold(self->mutex);
        self->probeOutstanding = false;
        self->nextProbe = Clock::now() + std::chrono::milliseconds(self->probe.intervalMs);
    };
    std::string text = std::string("{\"id\":") + std::to_string(id) + ",\"method\":\"" + probe.method + "\",\"params\":{}}";
    outboxBytes += text.size();
    outbox.push_back(std::move(text));
    writerWake.notify_one();
}

void ProtocolConnection::State::ReadLoop() {
    std::string message, reason;
    bool dropped = false;
    while (transport->ReadMessage(&message, &dropped, &reason)) {
        // Whatever the peer sent, running out of memory for it costs that message only.
        try {
            if (dropped) AnswerDropped(message);
            else Dispatch(message);
        } catch (const std::bad_alloc&) {
        }
        if (message.capacity() > (1u << 20)) std::string().swap(message);  // no large buffer kept idle
    }

    std::map<int, ResultHandler> unanswered;
    bool disconnected;
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = false;
        disconnected = !closing;
        unanswered.swap(pending);
        outbox.clear();
        outboxBytes = 0;
        writerStop = true;
    }
    writerWake.notify_all();
    watchdogWake.notify_all();
    FailAll(unanswered);
    if (disconnected && dispatcher.onDisconnect) dispatcher.onDisconnect();
}

void ProtocolConnection::State::Dispatch(const std::string& message) {
    json_t* root = json_loadb(message.data(), message.size(), JSON_ALLOW_NUL, nullptr);  // page strings may hold NUL
    if (!json_is_object(root)) {
        json_decref(root);
        return;  // not the protocol's JSON (or no memory to parse it): nothing to route it to
    }
    json_t* id = json_object_get(root, "id");
    if (json_is_integer(id)) {
        ResultHandler handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto found = pending.find(static_cast<int>(json_integer_value(id)));
            if (found != pending.end()) {
                handler = std::move(found->second);
                pending.erase(found);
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
        if (dispatcher.onEvent) dispatcher.onEvent(method, sessionId ? sessionId : "", params);
        json_decref(emptyParams);
    }
    json_decref(root);
}

// A message too large to keep: the command it answers fails instead of waiting for ever; an
// event is lost.
void ProtocolConnection::State::AnswerDropped(const std::string& head) {
    int id = AnswerIdOf(head);
    ResultHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = pending.find(id);
        if (found == pending.end()) return;
        handler = std::move(found->second);
        pending.erase(found);
    }
    Answer(handler, "message too large");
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
        if (s.open && !s.closing) id = s.nextId++;
    }
    const char* refusal = "connection closed";
    if (id) {
        json_object_set_new(message, "id", json_integer(id));
        char* text = json_dumps(message, JSON_COMPACT);
        size_t length = text ? std::strlen(text) : 0;
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!text || !s.open || s.closing) {
            id = 0;
        } else if (s.outbox.size() >= MaxQueuedMessages || length > MaxQueuedBytes - s.outboxBytes) {
            id = 0;
            refusal = "queue full";  // the peer does not keep up: this command is dropped
        } else {
            try {
                s.outbox.emplace_back(text, length);
                s.outboxBytes += length;
                if (onResult) s.pending[id] = onResult;
            } catch (const std::bad_alloc&) {
                id = 0;
                refusal = "queue full";
            }
        }
        free(text);
    }
    json_decref(message);
    if (id) {
        s.writerWake.notify_one();
        return id;
    }
    Answer(onResult, refusal);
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
        s.writerStop = true;
    }
    s.writerWake.notify_all();
    s.watchdogWake.notify_all();
    if (s.watchdog.joinable()) s.watchdog.join();
    // The last commands go out unless the peer takes nothing: then the transport is cut under the writer.
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.writer.joinable() &&
            !s.writerEnded.wait_for(lock, std::chrono::milliseconds(FlushOnCloseMs), [&] { return s.writerDone; })) {
            lock.unlock();
            s.transport->Abort();
        }
    }
    if (s.writer.joinable()) s.writer.join();
    if (s.transport) s.transport->Shutdown();
    if (!s.reader.joinable()) return;
    // Closed from one of its own handlers: the loop ends after this message, and the thread
    // stays joinable for the destructor to see.
    if (GetCurrentThreadId() == s.readerThreadId) return;
    s.reader.join();
}

}  // namespace devtools
