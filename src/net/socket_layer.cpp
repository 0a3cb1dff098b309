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
#include <cstdio>
#include <cstring>
#include <string>

#include "net/socket_table.h"
#include "net/tls_config.h"
#include "net/tls_socket.h"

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

// A TLS session's receive, waiting (unless the socket is non-blocking) for
// what it needs, outside the session's serialisation. A session that holds
// nothing waits first, sparing a read that could only find nothing.
int receive_tls(TlsSocket& tls, int32_t socket, void* buffer, int count,
                std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (!tls.nonblocking() && !tls.holds_bytes() && !net_wait_for(socket, tls.receive_waits_for(), deadline))
            return -1;
        const int result = tls.receive(buffer, static_cast<size_t>(count));
        if (result >= 0 || errno != EAGAIN || tls.nonblocking()) return result;
    }
}

int32_t fail_tls(int32_t socket, const std::string& reason, ConnectFailure* failure) {
    failure->kind = ConnectFailure::tls_failed;
    std::snprintf(failure->tls_reason, sizeof failure->tls_reason, "%s", reason.c_str());
    net_close_socket(socket);
    return -1;
}

// Gives a connected client socket its TLS session when TLS is configured,
// and shakes hands on a blocking one.
int32_t start_tls(int32_t socket, const char* host, int32_t port, bool nonblocking, ConnectFailure* failure) {
    auto context = net_tls_client_context();
    if (!context) return socket;
    auto stream = platform::tls::Stream::make(std::move(context), socket, host, port);
    if (!stream) return fail_tls(socket, "out of memory", failure);
    auto session = std::make_shared<TlsSocket>(std::move(stream));
    session->set_nonblocking(nonblocking);
    socket_table::set_tls(socket, session);
    net_send_records_at_once(socket);
    std::string reason;
    if (nonblocking || session->handshake(socket, std::chrono::steady_clock::now() + net_tls_handshake_limit, &reason))
        return socket;
    return fail_tls(socket, reason, failure);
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

void net_send_records_at_once(int32_t socket) {
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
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
            return start_tls(socket, host, port, nonblocking, failure);
        }
        if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return start_tls(socket, host, port, nonblocking, failure);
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
    if (const auto tls = socket_table::tls(socket)) return receive_tls(*tls, socket, buffer, count, deadline);
    if (deadline != no_deadline && !net_wait_for(socket, POLLIN, deadline)) return -1;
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
    const int result = ioctl(socket, FIONBIO, &value);
    if (const auto tls = socket_table::tls(socket); tls && result == 0) tls->set_nonblocking(nonblocking);
    return result;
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

ssize_t net_send_now(int32_t socket, const void* bytes, size_t count) {
    if (const auto tls = socket_table::tls(socket)) return tls->send(bytes, count);
    return send(socket, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
}

short net_send_waits_for(int32_t socket) {
    const auto tls = socket_table::tls(socket);
    return tls ? tls->send_waits_for() : POLLOUT;
}
