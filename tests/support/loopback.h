#pragma once
// TCP on loopback for tests that play a server themselves (a suite that includes this links
// ws2_32): a listener on a port the system chose, and a port nothing listens on.
#include <winsock2.h>

namespace testsupport {

// Winsock started and a socket listening on 127.0.0.1, on a free port, for the object's life.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 1) {
        WSADATA winsock;
        started_ = WSAStartup(MAKEWORD(2, 2), &winsock) == 0;
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = Address(0);
        int length = sizeof address;
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(socket_, backlog) == 0 &&
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        Close();
        if (started_) WSACleanup();
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool Listening() const { return port_ != 0; }
    SOCKET Socket() const { return socket_; }
    int Port() const { return port_; }
    // Stops listening; an accept still waiting on the socket ends.
    void Close() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

    static sockaddr_in Address(int port) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(port));
        return address;
    }

private:
    bool started_ = false;
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

// A loopback port nothing listens on: one that was free a moment ago; 0 when none was found.
inline int FreeLoopbackPort() {
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 0;
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = LoopbackListener::Address(0);
    int length = sizeof address;
    int port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    closesocket(probe);
    WSACleanup();
    return port;
}

}  // namespace testsupport
