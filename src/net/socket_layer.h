#pragma once
// The socket layer (socket_layer.cpp): client and server sockets of ours.
// Socket numbers are the platform's (platform/socket/tcp_socket.h); -1 is the failure value.
#include <sys/types.h>

#include <chrono>
#include <cstdint>

#include "platform/socket/tcp_socket.h"

class SocketUse;

int net_startup();   // 0 when ready (also when it already was)
int net_cleanup();   // 0

// The socket layer prints nothing: a failure is returned, and its caller
// reports what it needs to.

// A dotted address or a host name, in network byte order; -1 when it cannot be resolved.
int net_resolve(const char* name, uint32_t* address);

// Why net_client_connect gave no socket.
struct ConnectFailure {
    enum Kind { unknown_host, no_socket, not_connected, tls_failed } kind;
    int socket_errno;       // no_socket: errno from making the socket
    char tls_reason[160];   // tls_failed: why the handshake failed
};
// A connected socket (or, non-blocking, a connecting one), or -1 with *failure
// saying why. With TLS configured (tls_config.h) the socket speaks TLS: a
// blocking connection has completed its handshake, a non-blocking one shakes
// hands in its first sends and receives.
int32_t net_client_connect(const char* host, int32_t port, bool nonblocking, ConnectFailure* failure);

// Thin wrappers that act only on sockets of ours (others fail with EBADF).
// Receives are retried on EINTR. Sends go through net_send_whole (frame_sender.h).
// The calls on a SocketUse work with the socket it holds and resolved.
int net_close_socket(int32_t socket);
int net_recv_bytes(int32_t socket, void* buffer, int count);
// Like net_recv_bytes, but fails with ETIMEDOUT when nothing arrives before `deadline`.
constexpr std::chrono::steady_clock::time_point no_deadline = std::chrono::steady_clock::time_point::max();
int net_recv_bytes_by(const SocketUse& use, void* buffer, int count, std::chrono::steady_clock::time_point deadline);
// What has arrived, never waiting: -1 with EAGAIN when nothing has, and
// always for a TLS socket or one not ours, which net_recv_bytes_by reads.
int net_recv_now(const SocketUse& use, void* buffer, int count);
int net_set_nonblocking(int32_t socket, bool nonblocking);
// The address a socket of ours is connected to; false for another number or an unconnected socket.
bool net_peer_address(int32_t socket, platform::Ipv4Endpoint* peer);

// Sends what the socket takes at once, through its TLS session when it has
// one: like send with MSG_DONTWAIT (so -1 with EAGAIN when nothing fits), and
// never raising SIGPIPE. A send that got EAGAIN waits for the poll events
// net_send_waits_for gives: writable, or readable while TLS needs the peer first.
ssize_t net_send_now(const SocketUse& use, const void* bytes, size_t count);
short net_send_waits_for(const SocketUse& use);
// Waits up to `timeout_ms` for `events`: > 0 when they came, 0 when not, < 0 on an error.
int net_wait(const SocketUse& use, short events, int timeout_ms);
// Bytes sent and not yet acknowledged by the peer.
int net_queued_to_peer(const SocketUse& use);
bool net_is_nonblocking(const SocketUse& use);
// Ends the stream towards the peer.
void net_shut_down_sending(const SocketUse& use);

// TLS sockets send each record at once: a session ticket followed by a reply
// would otherwise wait for the peer's delayed acknowledgement.
void net_send_records_at_once(int32_t socket);

// Turns on the keep-alive probes that find a peer gone without a word.
void net_probe_quiet_peer(int32_t socket);

// A new close-on-exec IPv4 TCP socket of ours, or -1.
int32_t net_tcp_socket();
// Binds a socket of ours to `port` on every address and listens; null when
// done, else the call that failed ("bind", "listen"), errno telling why.
const char* net_listen(int32_t socket, uint16_t port, int backlog);
// Accepts on a listening socket of ours; the new socket is ours too.
int32_t net_accept(int32_t listen_socket, platform::Ipv4Endpoint* caller);
