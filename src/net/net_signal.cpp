#include "net/net_signal.h"

#include <cstdio>

#include "platform/signal/one_shot_signal.h"
#include "platform/signal/signal_numbers.h"
#include "platform/sync/mutex.h"
#include "platform/sync/never_destroyed.h"

namespace {

// Serialises stop requests. Held only while a request shuts a server down
// (or a script reads its figures), so a later request never waits for ever.
// It guards no field: holding it keeps the server a request took alive until
// the request lets go. Never destroyed: a signal may arrive while the process
// exits.
platform::Mutex& net_signal_lock() {
    static platform::NeverDestroyed<platform::Mutex> lock;
    return *lock;
}

std::atomic<bool> stop_seen{false};

}  // namespace

std::atomic<StoppableServer*> net_current_server{nullptr};

void net_signal(int code) {
    std::fprintf(stderr, "net_signal called with code %d\n", code);
    stop_seen = true;
    platform::MutexLock guard(net_signal_lock());
    // Taking the pointer and clearing it is one step, so a server is shut down at most once.
    StoppableServer* server = net_current_server.exchange(nullptr);
    if (server) server->shutdown_listener();
}

bool net_stop_requested() { return stop_seen; }

void install_net_signal() {
    platform::install_one_shot_handler({platform::signal_SIGINT, platform::signal_SIGTERM, platform::signal_SIGABRT}, net_signal);
}

void net_use_current_server(const std::function<void(StoppableServer*)>& use) {
    platform::MutexLock guard(net_signal_lock());
    use(net_current_server.load());
}

void net_signal_wait_idle() {
    platform::MutexLock guard(net_signal_lock());
}
