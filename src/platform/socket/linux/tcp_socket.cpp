// IPv4 TCP sockets on BSD sockets: a socket's number is its descriptor.
#include "platform/socket/tcp_socket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket/portable/ipv4_address.h"

namespace platform {

// socket_wait hands its events to poll untranslated, so these constants have to equal poll's bits.
static_assert(socket_readable == POLLIN && socket_writable == POLLOUT, "poll's own event bits");

// Sockets need no library start or clean-up on this platform.
bool sockets_start() { return true; }

void sockets_stop() {}

int tcp_socket_open() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int socket_close(int socket) { return ::close(socket); }

void socket_shutdown(int socket, bool writing_only) { ::shutdown(socket, writing_only ? SHUT_WR : SHUT_RDWR); }

int socket_connect(int socket, const Ipv4Endpoint& peer) {
    const sockaddr_in address = socket_address(peer.address, peer.port);
    return connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

void socket_prepare_listener(int socket) {
    // Old connections lingering in TIME_WAIT would otherwise keep the port.
    const int reuse = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
}

int socket_bind_any(int socket, uint16_t port) {
    const sockaddr_in address = socket_address(INADDR_ANY, port);
    return bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int socket_listen(int socket, int backlog) { return listen(socket, backlog); }

// Accepted sockets do not inherit the listener's descriptor flags on Linux, so close-on-exec is
// asked for again and the new socket starts out blocking. On failure the caller's endpoint is
// still written, as zeros.
int socket_accept(int listener, Ipv4Endpoint* caller) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int socket;
    do socket = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    while (socket < 0 && (errno == EINTR || errno == ECONNABORTED));
    caller->address = address.sin_addr.s_addr;
    // The port turns to host order while the address stays in network order: port bytes 1F 90 give
    // 8080.
    caller->port = ntohs(address.sin_port);
    return socket;
}

bool socket_peer(int socket, Ipv4Endpoint* peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
        return false;
    peer->address = address.sin_addr.s_addr;
    peer->port = ntohs(address.sin_port);
    return true;
}

// Both flags hold for this call alone and leave the socket's mode as it was. The result may be
// less than count, and the rest is the caller's to send.
ssize_t socket_send_now(int socket, const void* bytes, size_t count) {
    return send(socket, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t socket_receive(int socket, void* buffer, size_t count) {
    ssize_t result;
    do result = recv(socket, buffer, count, 0);
    while (result < 0 && errno == EINTR);
    return result;
}

// MSG_DONTWAIT spares switching the descriptor's mode, which other threads using the socket would
// notice. As in socket_receive, 0 means the peer has closed its side.
ssize_t socket_receive_now(int socket, void* buffer, size_t count) {
    ssize_t result;
    do result = recv(socket, buffer, count, MSG_DONTWAIT);
    while (result < 0 && errno == EINTR);
    return result;
}

int socket_set_nonblocking(int socket, bool nonblocking) {
    int value = nonblocking ? 1 : 0;
    // FIONBIO changes O_NONBLOCK, the flag socket_is_nonblocking reads back.
    return ioctl(socket, FIONBIO, &value);
}

bool socket_is_nonblocking(int socket) { return (fcntl(socket, F_GETFL) & O_NONBLOCK) != 0; }

int socket_wait(int socket, short events, int timeout_ms) {
    pollfd wanted{socket, events, 0};
    // poll also reports errors and hang-ups that were not asked for, so a positive result can mean
    // that the next call will fail at once. An interrupted wait returns -1 with EINTR.
    return poll(&wanted, 1, timeout_ms);
}

int socket_queued_to_peer(int socket) {
    int queued = 0;
    // The count covers the whole send queue, including bytes not yet transmitted.
    return ioctl(socket, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

void socket_send_at_once(int socket) {
    // Turns off Nagle's algorithm, which holds small writes back while earlier data is
    // unacknowledged.
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// With 60, 10 and 5, probing starts after 60 quiet seconds and the connection is dropped about 5 *
// 10 seconds later, near 110 in all.
void socket_probe_quiet_peer(int socket, int idle_seconds, int interval_seconds, int probes) {
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval_seconds, sizeof interval_seconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

}  // namespace platform
