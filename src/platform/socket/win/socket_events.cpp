/*
 * Keeps a pair of events for each registered socket and lets threads sleep on them until the
 * socket is ready, shut down or out of time. A registry under one mutex maps handles to shared
 * state. Waiters hold that state themselves, so the registry lock is not held while they sleep.
 * Readiness is decided by polling the socket; the doorbell only says when to poll again.
 */
#include "platform/socket/win/socket_events.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <unordered_map>

#include "platform/socket/win/winsock_errors.h"
#include "platform/sync/mutex.h"
#include "platform/sync/never_destroyed.h"

namespace platform {
namespace {

// A doorbell is shared by every thread waiting on the socket, and one of them
// may reset it just after it rang for another; so no wait sleeps longer than
// this before it looks at the socket again.
constexpr int longest_sleep_ms = 100;
constexpr long network_events = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

struct Registry {
    Mutex mutex;
    std::unordered_map<SOCKET, std::shared_ptr<SocketEvents>> sockets VOK_GUARDED_BY(mutex);
};

Registry& registry() {
    static NeverDestroyed<Registry> instance;
    return *instance;
}

int ready_now(SOCKET socket, short poll_events) {
    WSAPOLLFD wanted{socket, poll_events, 0};
    const int ready = WSAPoll(&wanted, 1, 0);
    return ready < 0 ? fail_with_winsock_error() : ready;
}

}  // namespace

// Both events are manual-reset, so one signal releases every thread waiting on them.
SocketEvents::SocketEvents()
    : doorbell(CreateEventW(nullptr, TRUE, FALSE, nullptr)), wake(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

SocketEvents::~SocketEvents() {
    if (doorbell) CloseHandle(doorbell);
    if (wake) CloseHandle(wake);
}

bool socket_events_register(SOCKET socket) {
    auto events = std::make_shared<SocketEvents>();
    // fail_with_errno returns -1, so comparing with 0 sets errno and yields false in one
    // expression.
    if (!events->doorbell || !events->wake) return fail_with_errno(ENOMEM) == 0;
    // WSAEventSelect also switches the socket to non-blocking mode.
    if (WSAEventSelect(socket, events->doorbell, network_events) != 0) return fail_with_winsock_error() == 0;
    MutexLock guard(registry().mutex);
    registry().sockets[socket] = std::move(events);
    return true;
}

void socket_events_forget(SOCKET socket) {
    MutexLock guard(registry().mutex);
    registry().sockets.erase(socket);
}

std::shared_ptr<SocketEvents> socket_events(SOCKET socket) {
    MutexLock guard(registry().mutex);
    auto found = registry().sockets.find(socket);
    // The returned copy keeps both event handles open for a waiter even if socket_events_forget
    // drops the entry meanwhile.
    return found == registry().sockets.end() ? nullptr : found->second;
}

int socket_events_wait(SOCKET socket, const SocketEvents& events, short poll_events, int timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (events.shut) return 1;
        // The reset has to come before the poll: a network event arriving after the poll then
        // leaves the doorbell set and ends the sleep at once. Resetting afterwards could erase it.
        ResetEvent(events.doorbell);
        const int ready = ready_now(socket, poll_events);
        if (ready != 0) return ready;
        long long sleep_ms = longest_sleep_ms;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) return 0;
            // A 250 ms timeout with no events sleeps about 100, 100 and 50 ms, polling before each
            // sleep and once more at the end.
            sleep_ms = std::min<long long>(left, sleep_ms);
        }
        const HANDLE handles[2] = {events.wake, events.doorbell};
        WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(sleep_ms));
    }
}

}  // namespace platform
