#pragma once
// The socket layer (socket_layer.cpp): client and server sockets of ours.
// Socket numbers are descriptors; -1 is the failure value.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>

int net_startup();   // 0 when ready (also when it already was)
int net_cleanup();   // 0

// The socket layer prints nothing: a failure is returned, and its caller
// reports what it needs to.

// A dotted address or a host name; -1 when it cannot be resolved.
int net_resolve(const char* name, sockaddr_in* address);

// Why net_client_connect gave no socket.
struct ConnectFailure {
    enum Kind { unknown_host, no_socket, not_connected } kind;
    int socket_errno;  // no_socket: errno from making the socket
};
// A connected socket (or, non-blocking, a connecting one), or -1 with *failure saying why.
int32_t net_client_connect(const char* host, int32_t port, bool nonblocking, ConnectFailure* failure);

// Thin wrappers that act only on sockets of ours (others fail with EBADF).
// Receives are retried on EINTR. Sends go through net_send_whole (frame_sender.h).
int net_close_socket(int32_t socket);
int net_recv_bytes(int32_t socket, void* buffer, int count);
// Like net_recv_bytes, but fails with ETIMEDOUT when nothing arrives before `deadline`.
constexpr std::chrono::steady_clock::time_point no_deadline = std::chrono::steady_clock::time_point::max();
int net_recv_bytes_by(int32_t socket, void* buffer, int count, std::chrono::steady_clock::time_point deadline);
int net_set_nonblocking(int32_t socket, bool nonblocking);

// Turns on the keep-alive probes that find a peer gone without a word.
void net_probe_quiet_peer(int32_t socket);

// A new close-on-exec IPv4 TCP socket of ours, or -1.
int32_t net_tcp_socket();
// Accepts on a listening socket of ours; the new socket is ours too.
int32_t net_accept(int32_t listen_socket, sockaddr_in* caller);
