// The socket layer: BSD sockets behind the operations the script functions
// and the listening server use.
#include "net/socket_layer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/socket_table.h"

namespace {

constexpr int connect_attempts = 5;

// Keep-alive probes: a peer that vanishes without a word (its machine gone,
// or its end of a half-finished handshake dropped) would otherwise hold a
// pool slot, the server's stop, or a script waiting in net_Recv, for ever.
// Gone from a live machine it is found after the idle time; an unreachable
// one after the idle time and every probe.
constexpr int keepalive_idle_seconds = 20;
constexpr int keepalive_interval_seconds = 5;
constexpr int keepalive_probes = 4;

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

// Waits until `socket` has something to read (or is closed); false with
// ETIMEDOUT once `deadline` passes first.
bool wait_readable(int32_t socket, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        pollfd readable{socket, POLLIN, 0};
        const int ready = left > 0 ? poll(&readable, 1, static_cast<int>(left < INT32_MAX ? left : INT32_MAX)) : 0;
        if (ready > 0) return true;
        if (ready == 0 && steady_clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace

// Sockets need no library start or clean-up on this platform.
int net_startup() { return 0; }

int net_cleanup() { return 0; }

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
    return lookup_host(name, address) ? 0 : -1;
}

int32_t net_tcp_socket() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket >= 0) socket_table::adopt(socket);
    return socket;
}

void net_probe_quiet_peer(int32_t socket) {
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_idle_seconds, sizeof keepalive_idle_seconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &keepalive_interval_seconds, sizeof keepalive_interval_seconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &keepalive_probes, sizeof keepalive_probes);
}

int32_t net_client_connect(const char* host, int32_t port, bool nonblocking, ConnectFailure* failure) {
    sockaddr_in address{};
    if (net_resolve(host, &address) != 0) {
        failure->kind = ConnectFailure::unknown_host;
        return -1;
    }
    address.sin_port = htons(static_cast<uint16_t>(port));
    for (int attempt = 0; attempt < connect_attempts; ++attempt) {
        const int32_t socket = net_tcp_socket();
        if (socket < 0) {
            failure->kind = ConnectFailure::no_socket;
            failure->socket_errno = errno;
            return -1;
        }
        net_probe_quiet_peer(socket);
        if (nonblocking) {
            net_set_nonblocking(socket, true);
            connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
            return socket;
        }
        if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socket;
        net_close_socket(socket);
    }
    failure->kind = ConnectFailure::not_connected;
    return -1;
}

int net_close_socket(int32_t socket) {
    return socket_table::close(socket) == 0 ? 0 : fail_not_ours();
}

int net_recv_bytes_by(int32_t socket, void* buffer, int count, std::chrono::steady_clock::time_point deadline) {
    SocketUse use(socket);
    if (!use) return fail_not_ours();
    if (deadline != no_deadline && !wait_readable(socket, deadline)) return -1;
    ssize_t result;
    do result = recv(socket, buffer, count, 0);
    while (result < 0 && errno == EINTR);
    return static_cast<int>(result);
}

int net_recv_bytes(int32_t socket, void* buffer, int count) {
    return net_recv_bytes_by(socket, buffer, count, no_deadline);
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
