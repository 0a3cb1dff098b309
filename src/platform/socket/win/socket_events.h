#pragma once
// What Winsock does not keep for a socket and the socket layer needs: the
// blocking mode the caller chose (every socket is non-blocking underneath),
// and two events to wait on. The doorbell rings on the socket's network
// events (WSAEventSelect); the wake event is set when the socket is shut down
// for both directions, so that every thread waiting on it returns at once.
#include <winsock2.h>

#include <atomic>
#include <memory>

namespace platform {

struct SocketEvents {
    SocketEvents();
    ~SocketEvents();
    SocketEvents(const SocketEvents&) = delete;
    SocketEvents& operator=(const SocketEvents&) = delete;

    HANDLE doorbell;
    HANDLE wake;
    std::atomic<bool> nonblocking{false};
    std::atomic<bool> shut{false};
};

// Makes `socket` non-blocking underneath and gives it its events; false with errno.
bool socket_events_register(SOCKET socket);
void socket_events_forget(SOCKET socket);
// Null for a socket never registered (or forgotten).
std::shared_ptr<SocketEvents> socket_events(SOCKET socket);

// Waits up to timeout_ms (-1: for ever) for poll events (POLLRDNORM,
// POLLWRNORM) on the socket: >0 ready (also once the socket is shut down,
// so that the caller's call fails at once), 0 on timeout, -1 with errno.
int socket_events_wait(SOCKET socket, const SocketEvents& events, short poll_events, int timeout_ms);

}  // namespace platform
