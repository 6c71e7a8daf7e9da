/*
 * Implements a small WebSocket client for a loopback peer. ParseLoopbackWebSocketUrl splits and
 * checks the address. Connect resolves it, connects each candidate within one shared deadline,
 * sends an upgrade request with a random key, and checks the server's accept value, which it
 * computes as SHA-1 and Base64 through one CryptoAPI context. After the handshake the socket is
 * non-blocking. Every send and receive waits in short select steps and checks aborted_, so
 * Shutdown or Abort from another thread ends them. ReadMessage parses frames from
 * buffer_/bufferPos_ (which may still hold bytes that arrived with the handshake), answers control
 * frames on the way and reassembles fragments through ReadPayload, while SendFrame serializes
 * writers under sendMutex_.
 */
#include "websocket.h"

#include <wincrypt.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

namespace devtools {
namespace {

// Opcodes sit in the low four bits of a frame's first byte; 0x8 and above are control frames,
// which ReadMessage recognises with a single >= OpClose test.
constexpr uint8_t OpContinuation = 0x0, OpText = 0x1, OpBinary = 0x2, OpClose = 0x8, OpPing = 0x9,
                  OpPong = 0xA;
// Appended to the client's key before hashing; the Base64 of that SHA-1 must equal the server's
// Sec-WebSocket-Accept value.
constexpr const char* AcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Checked before each 4096-byte recv, so the buffered answer can exceed this by up to one chunk
// before it is refused.
constexpr size_t MaxHandshakeBytes = 16 * 1024;
// Refill size of buffer_, the threshold above which ReadExact reads straight into the destination,
// and the size of Skip's discard buffer.
constexpr size_t ReadChunk = 64 * 1024;

// One CryptoAPI context for the process: SHA-1 of the handshake and the random keys.
HCRYPTPROV CryptoProvider() {
    // Initialised once, thread-safely, as a function-local static; a failed acquire is cached as
    // 0, so RandomBytes and Sha1 fail from then on without retrying.
    static HCRYPTPROV provider = [] {
        HCRYPTPROV handle = 0;
        if (!CryptAcquireContextW(&handle, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
            handle = 0;
        return handle;
    }();
    return provider;
}

bool RandomBytes(void* out, DWORD length) {
    HCRYPTPROV provider = CryptoProvider();
    return provider && CryptGenRandom(provider, length, static_cast<BYTE*>(out));
}

// The digest is valid only when this returns true; the length check rejects a hash value of any
// other size.
bool Sha1(const std::string& data, BYTE digest[20]) {
    HCRYPTPROV provider = CryptoProvider();
    HCRYPTHASH hash = 0;
    if (!provider || !CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash)) return false;
    DWORD length = 20;
    bool ok = CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0) &&
              CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) && length == 20;
    CryptDestroyHash(hash);
    return ok;
}

// Padded Base64; a 16-byte nonce gives six groups and 24 characters ending "==", and a 20-byte
// digest gives seven groups and 28 characters ending in one "=".
std::string Base64(const BYTE* data, size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        uint32_t group = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < length) group |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (i + 2 < length) group |= data[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += i + 1 < length ? alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < length ? alphabet[group & 63] : '=';
    }
    return out;
}

std::string Lower(std::string text) {
    // Goes through unsigned char because std::tolower on a negative char value is undefined.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    // Example: " a b\t" gives begin 1 and last non-blank 3, so the length is 3 and the result is
    // "a b"; only spaces and tabs are stripped.
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

void SetReceiveTimeout(SOCKET socket, DWORD ms) {
    // A value of 0 means no timeout in Winsock, which is how Connect clears the handshake limit;
    // the setsockopt result is not checked.
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

bool EnsureWinsock() {
    // WSAStartup runs once per process and its result is cached for every later Connect.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// A non-blocking connect bounded by the deadline, then back to blocking mode.
SOCKET ConnectBounded(const addrinfo* address, unsigned timeoutMs) {
    SOCKET s = socket(address->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    // In non-blocking mode connect usually fails with WSAEWOULDBLOCK and the outcome is learned
    // from select; an immediate success skips the wait.
    bool connected = connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0;
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        // Example: 2500 ms becomes {2 s, 500000 us}.
        timeval limit = {static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
        // Winsock reports a failed connect in the except set, and select counts the socket once
        // per set that marks it, so only a result of exactly 1 with the socket writable counts as
        // connected.
        connected = select(0, nullptr, &writable, &failed, &limit) == 1 && FD_ISSET(s, &writable);
    }
    if (!connected) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    // Back to blocking so the handshake's recv is bounded by SO_RCVTIMEO rather than by select.
    nonBlocking = 0;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    BOOL noDelay = TRUE;  // commands are small and latency matters for input
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    return s;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
    // Lowercased first so "LOCALHOST" matches; IPv6 loopback is recognised only as the literal
    // "::1", bracketed or not.
    std::string name = Lower(host);
    if (name == "localhost" || name == "::1" || name == "[::1]") return true;
    in_addr address;
    // inet_pton accepts only the dotted quad, so "127.0.0.1.evil" is not taken for loopback.
    return inet_pton(AF_INET, name.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// On failure *error is set and *address may already be partly filled.
bool ParseLoopbackWebSocketUrl(const std::string& url, WebSocketAddress* address, std::string* error) {
    const std::string scheme = "ws://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        *error = "not a ws:// address: " + url;
        return false;
    }
    // Without a slash the rest of the URL is the authority and the path defaults to "/".
    size_t pathStart = url.find('/', scheme.size());
    std::string authority = url.substr(scheme.size(), pathStart - scheme.size());
    address->path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
    // rfind picks the port colon in "[::1]:9222"; an authority ending in ']' is a bracketed host
    // with no port.
    size_t colon = authority.rfind(':');
    if (colon == std::string::npos || colon + 1 == authority.size() || authority.back() == ']') {
        *error = "no port in " + url;
        return false;
    }
    address->host = authority.substr(0, colon);
    std::string port = authority.substr(colon + 1);
    // Any non-digit makes the value 0, and a very long digit string gives a huge strtoul result;
    // both are then rejected by the range check.
    unsigned long value = port.find_first_not_of("0123456789") == std::string::npos ? std::strtoul(port.c_str(), nullptr, 10) : 0;
    if (value == 0 || value > 65535) {
        *error = "bad port in " + url;
        return false;
    }
    address->port = static_cast<uint16_t>(value);
    // Checked while the brackets are still present, which IsLoopbackHost accepts.
    if (!IsLoopbackHost(address->host)) {
        *error = "not a loopback address: " + address->host;
        return false;
    }
    // Brackets are removed so getaddrinfo receives "::1"; Connect adds them back for the Host
    // header.
    if (address->host.size() > 2 && address->host.front() == '[') address->host = address->host.substr(1, address->host.size() - 2);
    return true;
}

WebSocket::WebSocket() = default;

WebSocket::~WebSocket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

bool WebSocket::Connect(const WebSocketAddress& address, unsigned timeoutMs, std::string* error) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Never returns 0, because 0 would mean no timeout for SO_RCVTIMEO; an expired budget still
    // allows a 1 ms attempt.
    auto remainingMs = [&]() -> unsigned {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<unsigned>(left.count()) : 1;
    };
    if (!EnsureWinsock()) {
        *error = "Winsock did not start";
        return false;
    }
    addrinfo hints = {};
    // The address family is left unspecified, so every IPv4 and IPv6 result for a name such as
    // "localhost" is tried in order.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found) != 0) {
        *error = "cannot resolve " + address.host;
        return false;
    }
    for (addrinfo* candidate = found; candidate && socket_ == INVALID_SOCKET; candidate = candidate->ai_next)
        socket_ = ConnectBounded(candidate, remainingMs());
    freeaddrinfo(found);
    // On any failure from here on, the connected socket stays in socket_ and is closed by the
    // destructor.
    if (socket_ == INVALID_SOCKET) {
        *error = "cannot connect to " + address.host + ":" + std::to_string(address.port);
        return false;
    }

    BYTE nonce[16];
    if (!RandomBytes(nonce, sizeof nonce)) {
        *error = "no random source for the handshake";
        return false;
    }
    // 16 random bytes give a 24-character key; the expected accept value is derived from it before
    // anything is sent.
    std::string key = Base64(nonce, sizeof nonce);
    BYTE digest[20];
    if (!Sha1(key + AcceptGuid, digest)) {
        *error = "no SHA-1 for the handshake";
        return false;
    }
    // An IPv6 literal is bracketed for the Host header, so "::1" on port 9222 becomes
    // "[::1]:9222".
    std::string hostHeader = (address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host) +
                             ":" + std::to_string(address.port);
    std::string request = "GET " + address.path + " HTTP/1.1\r\nHost: " + hostHeader +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // Bounds the blocking recv calls in ReadHandshakeResponse by whatever is left of the connect
    // budget.
    SetReceiveTimeout(socket_, remainingMs());
    if (!SendAll(request.data(), request.size())) {
        *error = "the handshake could not be sent";
        return false;
    }
    if (!ReadHandshakeResponse(Base64(digest, sizeof digest), error)) return false;
    // Clears the timeout and then switches to non-blocking mode, after which every wait goes
    // through WaitReady.
    SetReceiveTimeout(socket_, 0);
    u_long nonBlocking = 1;
    ioctlsocket(socket_, FIONBIO, &nonBlocking);
    return true;
}

// Accumulates into buffer_ until the blank line; bufferPos_ is still 0, so ReadExact later
// consumes any frame bytes left after the head.
bool WebSocket::ReadHandshakeResponse(const std::string& expectedAccept, std::string* error) {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (buffer_.size() > MaxHandshakeBytes) {
            *error = "the handshake answer is too long";
            return false;
        }
        char chunk[4096];
        int received = recv(socket_, chunk, sizeof chunk, 0);
        if (received <= 0) {
            *error = "no handshake answer";
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(received));
    }
    // Keeps the last header line's CRLF so the header loop finds an end for every line.
    std::string head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);  // frames that came with the answer stay buffered

    size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    // Only "HTTP/1.1 101" passes; for example "HTTP/1.1 403 Forbidden" fails, and the status line
    // is returned in the error.
    if (statusLine.compare(0, 9, "HTTP/1.1 ") != 0 || statusLine.compare(9, 3, "101") != 0) {
        *error = "the browser refused the WebSocket: " + statusLine;
        return false;
    }
    bool upgrade = false, connection = false, accepted = false;
    // Each line is split at its first colon and lines without one are skipped; if a header
    // repeats, the last occurrence decides.
    for (size_t start = lineEnd + 2; start < head.size();) {
        size_t stop = head.find("\r\n", start);
        std::string line = head.substr(start, stop - start);
        start = stop + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = Lower(Trim(line.substr(0, colon)));
        std::string value = Trim(line.substr(colon + 1));
        if (name == "upgrade") upgrade = Lower(value) == "websocket";
        // The Connection header may list several tokens; "keep-alive, Upgrade" passes because its
        // lowercase form contains "upgrade".
        if (name == "connection") connection = Lower(value).find("upgrade") != std::string::npos;
        // Compared case-sensitively, since Base64 letters are significant.
        if (name == "sec-websocket-accept") accepted = value == expectedAccept;
    }
    if (!upgrade || !connection || !accepted) {
        *error = "the WebSocket handshake answer does not match";
        return false;
    }
    return true;
}

// Waits until the socket can be read (or written) for at most WaitStepMs; true when it can.
bool WebSocket::WaitReady(bool forWriting) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(socket_, &ready);
    timeval step = {0, static_cast<long>(WaitStepMs) * 1000};
    // A timeout or error returns false; every caller ignores the result and loops back to its
    // abort check and retry.
    return select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, nullptr, &step) == 1;
}

// Once connected the socket does not block: every wait is a short select, so an abort ends a
// sender or reader stuck on a peer that stopped, whatever the platform's shutdown wakes.
bool WebSocket::SendAll(const char* data, size_t length) {
    // The deadline covers the whole buffer, not each individual wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SendTimeoutMs);
    while (length > 0) {
        if (aborted_) return false;
        // A single send is capped at 1 GiB so the count fits in an int.
        int chunk = static_cast<int>(std::min<size_t>(length, 1 << 30));
        int sent = send(socket_, data, chunk, 0);
        if (sent > 0) {
            data += sent;
            length -= static_cast<size_t>(sent);
            continue;
        }
        // WSAENOBUFS is retried like a full send buffer; a result of 0 or any other error ends the
        // send.
        if (sent == 0 || (WSAGetLastError() != WSAEWOULDBLOCK && WSAGetLastError() != WSAENOBUFS)) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;  // the peer takes nothing
        WaitReady(true);
    }
    return true;
}

int WebSocket::ReceiveSome(char* data, size_t length) {
    for (;;) {
        if (aborted_) return -1;
        // Returns 0 when the peer closed in an orderly way; the length is capped to fit in an int.
        int received = recv(socket_, data, static_cast<int>(std::min<size_t>(length, 1 << 30)), 0);
        if (received >= 0) return received;
        if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
        WaitReady(false);
    }
}

// The frame is built and masked before the lock is taken, so only the write itself is serialized
// between threads.
bool WebSocket::SendFrame(uint8_t opcode, const char* payload, size_t length) {
    std::string frame;
    // 14 is the largest header: 2 bytes, 8 extended length bytes and a 4-byte mask.
    frame.reserve(length + 14);
    frame += static_cast<char>(0x80 | opcode);  // always one final frame
    // The second byte always carries the mask bit. Example: 300 bytes are encoded as 126 followed
    // by 0x01 0x2C; lengths above 65535 use 127 and eight big-endian bytes.
    if (length < 126) {
        frame += static_cast<char>(0x80 | length);
    } else if (length <= 0xFFFF) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(length >> 8);
        frame += static_cast<char>(length & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((static_cast<uint64_t>(length) >> shift) & 0xFF);
    }
    BYTE mask[4];
    if (!RandomBytes(mask, sizeof mask)) return false;
    frame.append(reinterpret_cast<const char*>(mask), 4);
    size_t payloadStart = frame.size();
    frame.append(payload, length);
    // i & 3 cycles through the four mask bytes.
    for (size_t i = 0; i < length; ++i) frame[payloadStart + i] ^= static_cast<char>(mask[i & 3]);

    std::lock_guard<std::mutex> lock(sendMutex_);
    // Once a close frame has gone out, nothing more is sent, including pongs and the echo of a
    // peer's close.
    if (socket_ == INVALID_SOCKET || closeSent_) return false;
    // Set before the write, so later senders stop even if this send fails.
    if (opcode == OpClose) closeSent_ = true;
    return SendAll(frame.data(), frame.size());
}

bool WebSocket::SendText(const std::string& text) { return SendFrame(OpText, text.data(), text.size()); }

void WebSocket::Shutdown() {
    if (socket_ == INVALID_SOCKET) return;
    // A sender stuck on a peer that reads nothing holds the send lock: the close frame is then
    // left out, and the shutdown below wakes that sender.
    bool sendFree = sendMutex_.try_lock();
    if (sendFree) sendMutex_.unlock();
    if (sendFree) {
        // 1000 in big-endian order, the normal-closure status code.
        const char normalClosure[2] = {static_cast<char>(1000 >> 8), static_cast<char>(1000 & 0xFF)};
        SendFrame(OpClose, normalClosure, sizeof normalClosure);
    }
    // Set only after the close frame, so SendAll's abort check does not cut that frame short; the
    // shutdown then wakes a reader waiting in select.
    aborted_ = true;
    shutdown(socket_, SD_BOTH);
}

void WebSocket::Abort() {
    // Unlike Shutdown, no frame is attempted and closeSent_ is left as it is.
    aborted_ = true;
    if (socket_ != INVALID_SOCKET) shutdown(socket_, SD_BOTH);
}

bool WebSocket::ReadExact(char* data, size_t length) {
    while (length > 0) {
        // Bytes buffered from the handshake or from an earlier refill are consumed before any new
        // recv.
        if (bufferPos_ < buffer_.size()) {
            size_t take = std::min(length, buffer_.size() - bufferPos_);
            std::memcpy(data, buffer_.data() + bufferPos_, take);
            bufferPos_ += take;
            data += take;
            length -= take;
            continue;
        }
        buffer_.clear();
        bufferPos_ = 0;
        // When at least one chunk is still needed, recv writes directly into the caller's memory
        // and the copy is skipped.
        if (length >= ReadChunk) {  // large payloads go straight to their place
            int received = ReceiveSome(data, length);
            if (received <= 0) return false;
            data += received;
            length -= static_cast<size_t>(received);
            continue;
        }
        buffer_.resize(ReadChunk);
        int received = ReceiveSome(&buffer_[0], ReadChunk);
        // Shrinking to the received count keeps bufferPos_ checks exact; on close or error the
        // buffer is left empty.
        buffer_.resize(received > 0 ? static_cast<size_t>(received) : 0);
        if (received <= 0) return false;
    }
    return true;
}

// Reads through ReadExact so that bytes already buffered count toward the skipped length.
bool WebSocket::Skip(uint64_t length) {
    // One chunk's worth of room, so that large reads go straight from the socket.
    std::unique_ptr<char[]> sink(new (std::nothrow) char[ReadChunk]);
    if (!sink) return false;
    while (length > 0) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(length, ReadChunk));
        if (!ReadExact(sink.get(), take)) return false;
        length -= take;
    }
    return true;
}

bool WebSocket::ReadPayload(uint64_t length, std::string* message, bool* dropped) {
    // Written as a subtraction so that a 64-bit announced length cannot wrap a sum. *dropped
    // persists across the fragments of one message, so once it is set, later fragments are skipped
    // too.
    if (!*dropped && length > MaxMessageBytes - message->size()) *dropped = true;
    // Storage grows with what arrived, never with what a header announces.
    const size_t step = 1 << 20;
    while (!*dropped && length > 0) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(length, step));
        size_t offset = message->size();
        try {
            message->resize(offset + take);
        } catch (const std::bad_alloc&) {
            *dropped = true;
            break;
        }
        if (!ReadExact(&(*message)[offset], take)) return false;
        length -= take;
    }
    if (!*dropped) return true;
    // Keep the head for the caller, free the rest, and read past what is left.
    if (message->size() > DroppedHeadBytes) {
        message->resize(DroppedHeadBytes);
        message->shrink_to_fit();
    }
    // Fills the kept head up to DroppedHeadBytes from this frame's remaining bytes, one at a time,
    // before skipping the rest.
    while (length > 0 && message->size() < DroppedHeadBytes) {
        char c;
        if (!ReadExact(&c, 1)) return false;
        *message += c;
        --length;
    }
    return Skip(length);
}

bool WebSocket::ReadMessage(std::string* message, bool* dropped, std::string* error) {
    message->clear();
    *dropped = false;
    bool inMessage = false;
    for (;;) {
        uint8_t head[2];
        if (!ReadExact(reinterpret_cast<char*>(head), 2)) {
            *error = "connection closed";
            return false;
        }
        bool final = (head[0] & 0x80) != 0;
        uint8_t opcode = head[0] & 0x0F;
        // A 7-bit length of 126 is followed by a 16-bit length and 127 by a 64-bit length, both
        // big-endian.
        uint64_t length = head[1] & 0x7F;
        if ((head[0] & 0x70) || (head[1] & 0x80)) {  // no extensions were agreed; servers never mask
            *error = "protocol error: reserved bits or a masked frame";
            return false;
        }
        if (length >= 126) {
            uint8_t extended[8];
            size_t size = length == 126 ? 2 : 8;
            if (!ReadExact(reinterpret_cast<char*>(extended), size)) {
                *error = "connection closed";
                return false;
            }
            length = 0;
            for (size_t i = 0; i < size; ++i) length = (length << 8) | extended[i];
        }

        // Control frames may arrive between the fragments of a data message; they leave inMessage
        // and the partial message untouched.
        if (opcode >= OpClose) {
            if (!final || length > 125) {
                *error = "protocol error: bad control frame";
                return false;
            }
            // Control payloads are at most 125 bytes, which the check above ensures, so this stack
            // array suffices.
            char payload[125];
            if (!ReadExact(payload, static_cast<size_t>(length))) {
                *error = "connection closed";
                return false;
            }
            if (opcode == OpPing) {
                // The pong's result is ignored; a broken connection shows up on the next read or
                // send.
                SendFrame(OpPong, payload, static_cast<size_t>(length));
            } else if (opcode == OpClose) {
                // Only the two-byte status code is echoed and the reason text is dropped; if this
                // side already sent a close, SendFrame sends nothing.
                SendFrame(OpClose, payload, std::min<size_t>(static_cast<size_t>(length), 2));  // echo the status
                shutdown(socket_, SD_BOTH);
                *error = "connection closed";
                return false;
            } else if (opcode != OpPong) {
                *error = "protocol error: unknown control frame";
                return false;
            }
            continue;
        }

        // Text or binary starts a message and continuation is allowed only inside one; opcodes 3
        // to 7 are rejected. Example: Text (not final), Ping, Continuation (final) yields one
        // message.
        bool starts = opcode == OpText || opcode == OpBinary;
        if ((starts && inMessage) || (opcode == OpContinuation && !inMessage) || (!starts && opcode != OpContinuation)) {
            *error = "protocol error: bad fragment sequence";
            return false;
        }
        inMessage = true;
        if (!ReadPayload(length, message, dropped)) {
            *error = "connection closed";
            return false;
        }
        // Also true for a dropped message, which the caller tells apart by *dropped; whether the
        // message was text or binary is not reported.
        if (final) return true;
    }
}

}  // namespace devtools
