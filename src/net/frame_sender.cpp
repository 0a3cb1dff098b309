#include "net/frame_sender.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "net/socket_layer.h"
#include "net/socket_table.h"

namespace {

enum class Progress { done, would_block, failed };

// Sends what the socket takes without waiting, advancing *sent.
Progress send_ready(const SocketUse& use, const char* bytes, size_t count, size_t* sent) {
    while (*sent < count) {
        const ssize_t result = net_send_now(use, bytes + *sent, count - *sent);
        if (result >= 0) {
            *sent += static_cast<size_t>(result);
        } else if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::would_block : Progress::failed;
        }
    }
    return Progress::done;
}

// How long one wait for room lasts before the bytes queued to the peer are counted again.
constexpr int room_check_interval_ms = 250;

// Waits until the socket takes more bytes, failing with ETIMEDOUT once the
// peer has taken none for stall_limit_ms. Room is reported only once a good
// part of the buffer is free, so a peer that reads a little at a time shows
// its progress only as a shrinking queue: each drop restarts the limit.
bool wait_for_room(const SocketUse& use, int stall_limit_ms) {
    using clock = std::chrono::steady_clock;
    int queued = net_queued_to_peer(use);
    clock::time_point deadline = clock::now() + std::chrono::milliseconds(stall_limit_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        const int ready = net_wait(use, net_send_waits_for(use),
                                   static_cast<int>(std::min<long long>(left, room_check_interval_ms)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        const int now_queued = net_queued_to_peer(use);
        if (now_queued < queued) deadline = clock::now() + std::chrono::milliseconds(stall_limit_ms);
        queued = now_queued;
    }
}

// Sends the rest, waiting for room as long as the peer keeps taking bytes.
bool send_rest(const SocketUse& use, const char* bytes, size_t count, size_t* sent, int stall_limit_ms) {
    for (;;) {
        const Progress progress = send_ready(use, bytes, count, sent);
        if (progress != Progress::would_block) return progress == Progress::done;
        if (!wait_for_room(use, stall_limit_ms)) return false;
    }
}

// A stream left after half a frame can carry nothing the peer could read.
bool fail_stream_if_started(const SocketUse& use, size_t sent) {
    const int saved_errno = errno;
    if (sent > 0) net_shut_down_sending(use);
    errno = saved_errno;
    return false;
}

bool fail_would_block() {
    errno = EAGAIN;
    return false;
}

}  // namespace

bool net_send_whole(int32_t socket, const void* bytes, size_t count, WaitHooks hooks, int stall_limit_ms) {
    const SocketUse use(socket);
    if (!use) {
        errno = EBADF;
        return false;
    }
    const char* data = static_cast<const char*>(bytes);
    platform::Mutex& order = use.send_order();
    size_t sent = 0;
    if (order.try_lock()) {
        const Progress progress = send_ready(use, data, count, &sent);
        // The mode is read only off the common path, where a send went at once.
        if (progress == Progress::done || (sent == 0 && (progress == Progress::failed || net_is_nonblocking(use)))) {
            order.unlock();
            return progress == Progress::done;
        }
        if (progress == Progress::failed) {
            order.unlock();
            return fail_stream_if_started(use, sent);
        }
        hooks.leave();
    } else {
        // Another thread is waiting to finish a frame on this socket.
        if (net_is_nonblocking(use)) return fail_would_block();
        hooks.leave();
        order.lock();
    }
    const bool done = send_rest(use, data, count, &sent, stall_limit_ms) || fail_stream_if_started(use, sent);
    order.unlock();
    hooks.enter();
    return done;
}
