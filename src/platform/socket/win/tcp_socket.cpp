// IPv4 TCP sockets on Winsock: a socket's number is its SOCKET handle.
// Every socket is non-blocking underneath; a socket the caller keeps
// blocking waits in socket_events_wait, which a shut-down wakes, so a close
// while another thread waits in a receive or an accept reaches that thread.
#include "platform/socket/tcp_socket.h"

#include <winsock2.h>
#include <mstcpip.h>

#include <cerrno>
#include <climits>

#include "platform/socket/portable/ipv4_address.h"
#include "platform/socket/win/socket_events.h"
#include "platform/socket/win/winsock_errors.h"

namespace platform {
namespace {

SOCKET handle(int socket) { return static_cast<SOCKET>(static_cast<unsigned int>(socket)); }

short poll_events_of(short events) {
    return static_cast<short>(((events & socket_readable) ? POLLRDNORM : 0) |
                              ((events & socket_writable) ? POLLWRNORM : 0));
}

// A new socket of ours, or -1: not inherited, non-blocking underneath.
int adopt(SOCKET socket) {
    if (socket == INVALID_SOCKET) return fail_with_winsock_error();
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    if (!socket_events_register(socket)) {
        const int error = errno;
        closesocket(socket);
        return fail_with_errno(error);
    }
    return static_cast<int>(socket);
}

// Waits until a blocking socket can go on; false (with errno) when the
// socket is non-blocking (EAGAIN), shut down, or the wait failed.
bool wait_until(int socket, short events) {
    const auto state = socket_events(handle(socket));
    if (!state) return fail_with_errno(EBADF) == 0;
    if (state->nonblocking) return fail_with_errno(EAGAIN) == 0;
    if (state->shut) return fail_with_errno(EINVAL) == 0;
    return socket_events_wait(handle(socket), *state, poll_events_of(events), -1) > 0;
}

bool would_block() { return WSAGetLastError() == WSAEWOULDBLOCK; }

}  // namespace

bool sockets_start() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void sockets_stop() { WSACleanup(); }

int tcp_socket_open() {
    return adopt(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED));
}

int socket_close(int socket) {
    socket_events_forget(handle(socket));
    return closesocket(handle(socket)) == 0 ? 0 : fail_with_winsock_error();
}

void socket_shutdown(int socket, bool writing_only) {
    shutdown(handle(socket), writing_only ? SD_SEND : SD_BOTH);
    if (writing_only) return;
    if (const auto state = socket_events(handle(socket))) {
        state->shut = true;
        SetEvent(state->wake);
    }
}

// A blocking connect waits for the outcome: writable when connected, an
// error (SO_ERROR) when refused.
int socket_connect(int socket, const Ipv4Endpoint& peer) {
    const sockaddr_in address = socket_address(peer.address, peer.port);
    if (connect(handle(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    if (!would_block()) return fail_with_winsock_error();
    if (!wait_until(socket, socket_writable)) return errno == EAGAIN ? fail_with_errno(EINPROGRESS) : -1;
    int error = 0;
    int length = sizeof error;
    getsockopt(handle(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    if (error == 0) return 0;
    WSASetLastError(error);
    return fail_with_winsock_error();
}

void socket_prepare_listener(int socket) {
    // Binding again at once is Windows' own behaviour; this keeps other
    // programs from binding the port beside us.
    const BOOL exclusive = TRUE;
    setsockopt(handle(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
}

int socket_bind_any(int socket, uint16_t port) {
    const sockaddr_in address = socket_address(INADDR_ANY, port);
    if (bind(handle(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    return fail_with_winsock_error();
}

int socket_listen(int socket, int backlog) {
    return listen(handle(socket), backlog) == 0 ? 0 : fail_with_winsock_error();
}

int socket_accept(int listener, Ipv4Endpoint* caller) {
    for (;;) {
        sockaddr_in address{};
        int length = sizeof address;
        const SOCKET socket = accept(handle(listener), reinterpret_cast<sockaddr*>(&address), &length);
        if (socket != INVALID_SOCKET) {
            caller->address = address.sin_addr.s_addr;
            caller->port = ntohs(address.sin_port);
            return adopt(socket);
        }
        // An aborted pending connection concerns that caller only, not the listener.
        if (WSAGetLastError() == WSAECONNRESET) continue;
        if (!would_block()) return fail_with_winsock_error();
        if (!wait_until(listener, socket_readable)) return -1;
    }
}

bool socket_peer(int socket, Ipv4Endpoint* peer) {
    sockaddr_in address{};
    int length = sizeof address;
    if (getpeername(handle(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
        return false;
    peer->address = address.sin_addr.s_addr;
    peer->port = ntohs(address.sin_port);
    return true;
}

ssize_t socket_send_now(int socket, const void* bytes, size_t count) {
    const int length = static_cast<int>(count > INT_MAX ? INT_MAX : count);
    const int sent = send(handle(socket), static_cast<const char*>(bytes), length, 0);
    return sent == SOCKET_ERROR ? fail_with_winsock_error() : sent;
}

// A non-blocking connection that failed reads as closed under Wine and as not
// connected on Windows; either way the reader learns why it failed.
int connection_failure_or(int socket, int result) {
    const int saved_errno = errno;
    int error = 0;
    int length = sizeof error;
    getsockopt(handle(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    if (error == 0) {
        errno = saved_errno;
        return result;
    }
    WSASetLastError(error);
    return fail_with_winsock_error();
}

ssize_t socket_receive_now(int socket, void* buffer, size_t count) {
    const int length = static_cast<int>(count > INT_MAX ? INT_MAX : count);
    const int received = recv(handle(socket), static_cast<char*>(buffer), length, 0);
    if (received == 0) return connection_failure_or(socket, 0);
    if (received != SOCKET_ERROR) return received;
    if (WSAGetLastError() == WSAENOTCONN) return connection_failure_or(socket, fail_with_winsock_error());
    return fail_with_winsock_error();
}

ssize_t socket_receive(int socket, void* buffer, size_t count) {
    for (;;) {
        const ssize_t received = socket_receive_now(socket, buffer, count);
        if (received >= 0 || errno != EAGAIN) return received;
        if (!wait_until(socket, socket_readable)) return -1;
    }
}

int socket_set_nonblocking(int socket, bool nonblocking) {
    const auto state = socket_events(handle(socket));
    if (!state) return fail_with_errno(EBADF);
    state->nonblocking = nonblocking;
    return 0;
}

bool socket_is_nonblocking(int socket) {
    const auto state = socket_events(handle(socket));
    return state && state->nonblocking;
}

int socket_wait(int socket, short events, int timeout_ms) {
    const auto state = socket_events(handle(socket));
    if (!state) return fail_with_errno(EBADF);
    return socket_events_wait(handle(socket), *state, poll_events_of(events), timeout_ms);
}

// Winsock does not say how much of what was sent the peer has taken.
int socket_queued_to_peer(int) { return 0; }

void socket_send_at_once(int socket) {
    const BOOL on = TRUE;
    setsockopt(handle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Windows takes the idle time and interval; the number of probes is its own (10).
void socket_probe_quiet_peer(int socket, int idle_seconds, int interval_seconds, int) {
    tcp_keepalive settings{1, static_cast<ULONG>(idle_seconds) * 1000, static_cast<ULONG>(interval_seconds) * 1000};
    DWORD returned = 0;
    WSAIoctl(handle(socket), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr, nullptr);
}

}  // namespace platform
