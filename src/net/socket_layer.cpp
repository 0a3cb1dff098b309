// The socket layer: BSD sockets behind the operations the script functions
// and the listening server use.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/net.h"
#include "net/socket_table.h"

namespace {

bool started = false;
constexpr int connect_attempts = 5;

int fail_not_ours() {
    errno = EBADF;
    return -1;
}

bool lookup_host(const char* name, sockaddr_in* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return false;
    const auto* first = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    address->sin_family = first->sin_family;
    address->sin_addr = first->sin_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace

// Sockets need no library start on this platform; the flag keeps the
// start-once, clean-up-once contract.
int net_startup() {
    started = true;
    return 0;
}

int net_cleanup() {
    started = false;
    return 0;
}

int net_resolve(const char* name, sockaddr_in* address) {
    if (std::strcmp(name, "255.255.255.255") == 0) {
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = INADDR_BROADCAST;
        return 0;
    }
    const in_addr_t dotted = inet_addr(name);
    if (dotted != INADDR_NONE) {
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = dotted;
        return 0;
    }
    if (lookup_host(name, address)) return 0;
    std::fprintf(stderr, "unknown host %s\n", name);
    return -1;
}

int32_t net_tcp_socket() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket >= 0) socket_table::adopt(socket);
    return socket;
}

int32_t net_client_connect(const char* host, int32_t port, bool nonblocking) {
    sockaddr_in address{};
    if (net_resolve(host, &address) != 0) return -1;
    address.sin_port = htons(static_cast<uint16_t>(port));
    for (int attempt = 0; attempt < connect_attempts; ++attempt) {
        const int32_t socket = net_tcp_socket();
        if (socket < 0) {
            std::fprintf(stderr, "socket() failed (errno=%d)\n", errno);
            return -1;
        }
        if (nonblocking) {
            net_set_nonblocking(socket, true);
            connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
            return socket;
        }
        if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socket;
        net_close_socket(socket);
    }
    return -1;
}

int net_close_socket(int32_t socket) {
    return socket_table::close(socket) == 0 ? 0 : fail_not_ours();
}

int net_recv_bytes(int32_t socket, void* buffer, int count) {
    SocketUse use(socket);
    if (!use) return fail_not_ours();
    ssize_t result;
    do result = recv(socket, buffer, count, 0);
    while (result < 0 && errno == EINTR);
    return static_cast<int>(result);
}

int net_set_nonblocking(int32_t socket, bool nonblocking) {
    SocketUse use(socket);
    if (!use) return fail_not_ours();
    int value = nonblocking ? 1 : 0;
    return ioctl(socket, FIONBIO, &value);
}

int32_t net_accept(int32_t listen_socket, sockaddr_in* caller) {
    SocketUse use(listen_socket);
    if (!use) return fail_not_ours();
    socklen_t length = sizeof *caller;
    int socket;
    // An aborted pending connection concerns that caller only, not the listener.
    do socket = accept4(listen_socket, reinterpret_cast<sockaddr*>(caller), &length, SOCK_CLOEXEC);
    while (socket < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (socket >= 0) socket_table::adopt(socket);
    return socket;
}
