// The socket layer: the platform's sockets behind the operations the script
// functions and the listening server use.
#include "net/socket_layer.h"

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

int net_startup() { return platform::sockets_start() ? 0 : -1; }

int net_cleanup() {
    platform::sockets_stop();
    return 0;
}

int net_resolve(const char* name, uint32_t* address) { return platform::resolve_ipv4(name, address) ? 0 : -1; }

int32_t net_tcp_socket() {
    const int socket = platform::tcp_socket_open();
    if (socket >= 0) socket_table::adopt(socket);
    return socket;
}

void net_send_records_at_once(int32_t socket) { platform::socket_send_at_once(socket); }

void net_probe_quiet_peer(int32_t socket) {
    platform::socket_probe_quiet_peer(socket, keepalive_idle_seconds, keepalive_interval_seconds, keepalive_probes);
}

int32_t net_client_connect(const char* host, int32_t port, bool nonblocking, ConnectFailure* failure) {
    platform::Ipv4Endpoint peer;
    if (net_resolve(host, &peer.address) != 0) {
        failure->kind = ConnectFailure::unknown_host;
        return -1;
    }
    peer.port = static_cast<uint16_t>(port);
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
            platform::socket_connect(socket, peer);
            return start_tls(socket, host, port, nonblocking, failure);
        }
        if (platform::socket_connect(socket, peer) == 0)
            return start_tls(socket, host, port, nonblocking, failure);
        net_close_socket(socket);
    }
    failure->kind = ConnectFailure::not_connected;
    return -1;
}

int net_close_socket(int32_t socket) {
    return socket_table::close(socket) == 0 ? 0 : fail_not_ours();
}

int net_recv_bytes_by(const SocketUse& use, void* buffer, int count, std::chrono::steady_clock::time_point deadline) {
    if (!use) return fail_not_ours();
    const int socket = use.socket();
    if (TlsSocket* tls = use.tls()) return receive_tls(*tls, socket, buffer, count, deadline);
    if (deadline != no_deadline && !net_wait_for(socket, platform::socket_readable, deadline)) return -1;
    return static_cast<int>(platform::socket_receive(socket, buffer, static_cast<size_t>(count)));
}

int net_recv_now(const SocketUse& use, void* buffer, int count) {
    if (!use || use.tls()) {
        errno = EAGAIN;
        return -1;
    }
    return static_cast<int>(platform::socket_receive_now(use.socket(), buffer, static_cast<size_t>(count)));
}

int net_recv_bytes(int32_t socket, void* buffer, int count) {
    const SocketUse use(socket);
    return net_recv_bytes_by(use, buffer, count, no_deadline);
}

int net_set_nonblocking(int32_t socket, bool nonblocking) {
    SocketUse use(socket);
    if (!use) return fail_not_ours();
    const int result = platform::socket_set_nonblocking(socket, nonblocking);
    if (use.tls() && result == 0) use.tls()->set_nonblocking(nonblocking);
    return result;
}

bool net_peer_address(int32_t socket, platform::Ipv4Endpoint* peer) {
    SocketUse use(socket);
    return use && platform::socket_peer(socket, peer);
}

int32_t net_accept(int32_t listen_socket, platform::Ipv4Endpoint* caller) {
    SocketUse use(listen_socket);
    if (!use) return fail_not_ours();
    const int socket = platform::socket_accept(listen_socket, caller);
    if (socket >= 0) socket_table::adopt(socket);
    return socket;
}

ssize_t net_send_now(const SocketUse& use, const void* bytes, size_t count) {
    if (TlsSocket* tls = use.tls()) return tls->send(bytes, count);
    return platform::socket_send_now(use.socket(), bytes, count);
}

short net_send_waits_for(const SocketUse& use) { return use.tls() ? use.tls()->send_waits_for() : platform::socket_writable; }

int net_wait(const SocketUse& use, short events, int timeout_ms) { return platform::socket_wait(use.socket(), events, timeout_ms); }

int net_queued_to_peer(const SocketUse& use) { return platform::socket_queued_to_peer(use.socket()); }

bool net_is_nonblocking(const SocketUse& use) { return platform::socket_is_nonblocking(use.socket()); }

void net_shut_down_sending(const SocketUse& use) { platform::socket_shutdown(use.socket(), true); }

const char* net_listen(int32_t socket, uint16_t port, int backlog) {
    platform::socket_prepare_listener(socket);
    if (platform::socket_bind_any(socket, port) != 0) return "bind";
    if (platform::socket_listen(socket, backlog) != 0) return "listen";
    return nullptr;
}
