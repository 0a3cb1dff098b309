#include "net/frame_sender.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/net.h"
#include "net/socket_table.h"

namespace {

enum class Progress { done, would_block, failed };

// Sends what the socket takes without waiting, advancing *sent.
Progress send_ready(int32_t socket, const char* bytes, size_t count, size_t* sent) {
    while (*sent < count) {
        const ssize_t result = net_send_now(socket, bytes + *sent, count - *sent);
        if (result >= 0) {
            *sent += static_cast<size_t>(result);
        } else if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::would_block : Progress::failed;
        }
    }
    return Progress::done;
}

bool wait_for_room(int32_t socket, int stall_limit_ms) {
    pollfd room{socket, net_send_waits_for(socket), 0};
    int ready;
    do ready = poll(&room, 1, stall_limit_ms);
    while (ready < 0 && errno == EINTR);
    if (ready == 0) errno = ETIMEDOUT;
    return ready > 0;
}

// Sends the rest, waiting for room as long as the peer keeps taking bytes.
bool send_rest(int32_t socket, const char* bytes, size_t count, size_t* sent, int stall_limit_ms) {
    for (;;) {
        const Progress progress = send_ready(socket, bytes, count, sent);
        if (progress != Progress::would_block) return progress == Progress::done;
        if (!wait_for_room(socket, stall_limit_ms)) return false;
    }
}

// A stream left after half a frame can carry nothing the peer could read.
bool fail_stream_if_started(int32_t socket, size_t sent) {
    const int saved_errno = errno;
    if (sent > 0) shutdown(socket, SHUT_WR);
    errno = saved_errno;
    return false;
}

bool is_nonblocking(int32_t socket) { return (fcntl(socket, F_GETFL) & O_NONBLOCK) != 0; }

bool fail_would_block() {
    errno = EAGAIN;
    return false;
}

}  // namespace

bool net_send_whole(int32_t socket, const void* bytes, size_t count, net_wait_hooks hooks, int stall_limit_ms) {
    SocketUse use(socket);
    if (!use) {
        errno = EBADF;
        return false;
    }
    const char* data = static_cast<const char*>(bytes);
    platform::Mutex& order = socket_table::send_order(socket);
    size_t sent = 0;
    if (order.try_lock()) {
        const Progress progress = send_ready(socket, data, count, &sent);
        // The mode is read only off the common path, where a send went at once.
        if (progress == Progress::done || (sent == 0 && (progress == Progress::failed || is_nonblocking(socket)))) {
            order.unlock();
            return progress == Progress::done;
        }
        if (progress == Progress::failed) {
            order.unlock();
            return fail_stream_if_started(socket, sent);
        }
        hooks.leave();
    } else {
        // Another thread is waiting to finish a frame on this socket.
        if (is_nonblocking(socket)) return fail_would_block();
        hooks.leave();
        order.lock();
    }
    const bool done = send_rest(socket, data, count, &sent, stall_limit_ms) || fail_stream_if_started(socket, sent);
    order.unlock();
    hooks.enter();
    return done;
}
