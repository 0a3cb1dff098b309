#pragma once
// IPv4 TCP sockets as the socket layer uses them. A socket is a number: the
// descriptor, or the Winsock handle, which scripts see as it is; -1 is the
// failure value. A failure leaves its reason in errno, with the numbers of
// the C library (Winsock's errors are mapped onto them).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// An address in network byte order and a port in host order.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

// The events socket_wait waits for.
constexpr short socket_readable = 0x1;
constexpr short socket_writable = 0x4;

// Starts the socket library where the platform has one; false when it cannot.
bool sockets_start();
void sockets_stop();

// A dotted address, 255.255.255.255, or a host name; false when unresolved.
bool resolve_ipv4(const char* name, uint32_t* address);
// 127.0.0.1 in network byte order.
uint32_t ipv4_loopback();

// A new IPv4 TCP socket that programs we start do not inherit, or -1.
int tcp_socket_open();
int socket_close(int socket);
// Shuts down both directions (waking a thread blocked in a receive or an
// accept on it) or, with `writing_only`, only the sending one.
void socket_shutdown(int socket, bool writing_only = false);

int socket_connect(int socket, const Ipv4Endpoint& peer);
// Lets a restarted server bind its port again at once, and no other program
// bind it beside us while we listen.
void socket_prepare_listener(int socket);
int socket_bind_any(int socket, uint16_t port);
int socket_listen(int socket, int backlog);
// The next connection (retried when a pending one was aborted), or -1.
int socket_accept(int listener, Ipv4Endpoint* caller);
// The address and port a connected socket's peer has; false when it has none.
bool socket_peer(int socket, Ipv4Endpoint* peer);

// Sends what fits at once, never waiting and never raising SIGPIPE: -1 with
// EAGAIN when nothing fits.
ssize_t socket_send_now(int socket, const void* bytes, size_t count);
// Receives as the socket's mode says (blocking unless set otherwise),
// retried when interrupted.
ssize_t socket_receive(int socket, void* buffer, size_t count);
// Receives what has arrived, never waiting: -1 with EAGAIN when nothing has.
ssize_t socket_receive_now(int socket, void* buffer, size_t count);
int socket_set_nonblocking(int socket, bool nonblocking);
bool socket_is_nonblocking(int socket);
// Waits up to timeout_ms (-1: for ever) for one of `events`: as poll, >0
// when ready, 0 on timeout, -1 with errno.
int socket_wait(int socket, short events, int timeout_ms);
// Bytes sent that the peer has not acknowledged yet; 0 where unknown.
int socket_queued_to_peer(int socket);

void socket_send_at_once(int socket);
void socket_probe_quiet_peer(int socket, int idle_seconds, int interval_seconds, int probes);

}  // namespace platform
