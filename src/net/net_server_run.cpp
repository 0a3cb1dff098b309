// net_server_run: listen, accept and hand each connection to a pool thread,
// and wind the pool down when the listening socket fails.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>

#include "net/address_filter.h"
#include "net/net_server.h"
#include "net/net_signal.h"
#include "net/socket_layer.h"

namespace {

// Callers beyond the pool wait in the listen queue rather than losing their
// handshake: the kernel caps this at its net.core.somaxconn.
constexpr int listen_backlog = INT_MAX;
// When no slot's thread can start, the caller waits this long for one, trying
// again each second or as soon as a slot becomes idle, then is closed unserved.
constexpr std::chrono::seconds thread_start_patience{10};
constexpr std::chrono::seconds thread_start_retry{1};
// After an accept error (no descriptor or memory left, a network error),
// accepting pauses this long, or until a slot becomes idle and frees one.
constexpr std::chrono::milliseconds accept_error_pause{100};

struct ListenAddress {
    uint32_t mask = 0;
    uint32_t network = 0;
};

bool resolve_filter_address(const char* name, uint32_t* address) {
    if (net_resolve(name, address) == 0) return true;
    std::fprintf(stderr, "unknown host %s\n", name);
    return false;
}

// Resolves the filter and opens the listening socket; false on a set-up failure.
bool start_listening(net_Server_t* server, int32_t port, const char* mask, const char* network,
                     ListenAddress* filter) {
    if (!resolve_filter_address(mask, &filter->mask) || !resolve_filter_address(network, &filter->network))
        return false;
    const int32_t socket = net_tcp_socket();
    if (socket < 0) {
        std::fprintf(stderr, "socket: errno=%d\n", errno);
        return false;
    }
    server->listen_socket = socket;
    platform::socket_prepare_listener(socket);
    // Accepted connections take the listening socket's keep-alive probes over.
    net_probe_quiet_peer(socket);
    const char* failed = nullptr;
    if (platform::socket_bind_any(socket, static_cast<uint16_t>(port)) != 0) failed = "bind";
    else if (platform::socket_listen(socket, listen_backlog) != 0) failed = "listen";
    if (!failed) {
        if (server->stop_requested) server->shutdown_listener();
        return true;
    }
    std::fprintf(stderr, "%s: errno=%d\n", failed, errno);
    // A stop request may have closed it meanwhile; it is closed once.
    if (server->listen_socket.exchange(-1) == socket) net_close_socket(socket);
    return false;
}

void free_pool(net_Server_t* server) {
    for (const auto& slot : server->slots) thrd_delete_semaphore(slot->sema);
    server->slots.clear();
}

// Starts a slot's thread; false, with the slot still unstarted, when it cannot.
bool start_slot(net_Server_t* server, net_Thread_t& slot) {
    slot.server = server;
    if (thrd_create_thread(net_connection_thread, &slot) >= 0) return true;
    std::fprintf(stderr, "thrd_create_thread failed\n");
    slot.server = nullptr;
    return false;
}

// The lowest idle slot, creating it and starting its thread on first use;
// null when none can take a connection. *start_failed tells whether a
// thread that was needed could not start.
net_Thread_t* choose_slot(net_Server_t* server, bool* start_failed) {
    *start_failed = false;
    for (const auto& slot : server->slots) {
        if (slot->socket.load() >= 0) continue;
        if (slot->server || start_slot(server, *slot)) return slot.get();
        *start_failed = true;
        return nullptr;
    }
    if (static_cast<int32_t>(server->slots.size()) == server->slot_count) return nullptr;
    auto slot = std::make_unique<net_Thread_t>();
    slot->index = static_cast<int32_t>(server->slots.size());
    slot->sema = thrd_create_semaphore(0, 2);
    server->slots.push_back(std::move(slot));
    return choose_slot(server, start_failed);
}

// False, after closing it with a line saying so, when the connection is not
// to go to the pool now: it waits in the hold, or the hold is full.
bool admitted(net_Server_t* server, int32_t socket, uint32_t address) {
    switch (server->hold.admit(address, socket)) {
    case AddressHold::Admission::serve:
        return true;
    case AddressHold::Admission::held:
        return false;
    case AddressHold::Admission::refused:
        break;
    }
    std::printf("connection closed: %zu connections from this address wait already (socket %d)\n",
                AddressHold::held_per_address, socket);
    net_close_socket(socket);
    return false;
}

}  // namespace

// A caller for whom no thread can start is closed unserved once the server
// stops or after thread_start_patience; a connection its address holds takes
// its place.
void net_hand_over(net_Server_t* server, int32_t socket, uint32_t address) {
    if (!admitted(server, socket, address)) return;
    const auto give_up = std::chrono::steady_clock::now() + thread_start_patience;
    while (socket >= 0) {
        const uint64_t seen = server->pool_events.count();
        bool start_failed;
        if (net_Thread_t* slot = choose_slot(server, &start_failed)) {
            slot->address = address;
            slot->socket = socket;
            thrd_signal_semaphore(slot->sema);
            return;
        }
        if (start_failed && (server->stop_requested || std::chrono::steady_clock::now() >= give_up)) {
            std::printf("connection closed unserved (socket %d)\n", socket);
            net_close_socket(socket);
            socket = server->hold.conversation_ended(address, !server->stop_requested);
            continue;
        }
        server->pool_events.wait_after(seen, start_failed ? thread_start_retry : std::chrono::hours(24));
    }
}

namespace {

// An accept error other than a stop is printed again only when it changes or
// after this long, so that a lasting shortage does not flood the console.
constexpr std::chrono::seconds accept_error_quiet{60};

struct AcceptErrors {
    int last_errno = 0;
    std::chrono::steady_clock::time_point printed;
};

// True when the accept loop is to end: the listening socket was closed by a
// stop request. Any other error is reported and accepting goes on after a pause.
bool accept_failed_for_good(net_Server_t* server, AcceptErrors* errors) {
    if (server->stop_requested || errno == EBADF || errno == EINVAL) {
        std::fprintf(stderr, "accept: errno=%d\n", errno);
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (errno != errors->last_errno || now - errors->printed >= accept_error_quiet) {
        std::fprintf(stderr, "accept: errno=%d\n", errno);
        errors->last_errno = errno;
        errors->printed = now;
    }
    server->pool_events.wait_after(server->pool_events.count(), accept_error_pause);
    return false;
}

void accept_connections(net_Server_t* server, const ListenAddress& filter) {
    AcceptErrors errors;
    for (;;) {
        platform::Ipv4Endpoint caller;
        const int32_t socket = net_accept(server->listen_socket, &caller);
        if (socket < 0) {
            if (accept_failed_for_good(server, &errors)) return;
            continue;
        }
        std::printf("connection request from %x:%d (socket %d)\n",
                    net_address_as_printed(caller.address), caller.port, socket);
        if (!net_address_admitted(caller.address, filter.mask, filter.network)) {
            std::printf(" --> address rejected \n");
            net_close_socket(socket);
            continue;
        }
        if (server->tls) server->handshakes.start(server, socket, caller);
        else net_hand_over(server, socket, caller.address);
    }
}

void stop_pool(net_Server_t* server) {
    for (const auto& slot : server->slots) {
        if (!slot->server) continue;
        slot->quit = 1;
        thrd_signal_semaphore(slot->sema);
    }
    for (const auto& slot : server->slots) {
        while (slot->server && slot->quit.load() == 1) {
            std::fprintf(stderr, "waiting thread #%d exits\n", slot->index);
            thrd_sleep(1);
        }
    }
}

}  // namespace

void net_server_destroy(net_Server_t* server) {
    net_Server_t* published = server;
    net_current_server.compare_exchange_strong(published, nullptr);
    net_signal_wait_idle();
    delete server;
}

int net_server_run(net_Server_t* server, int32_t port, const char* mask, const char* network) {
    ListenAddress filter;
    if (!start_listening(server, port, mask, network, &filter)) {
        net_server_destroy(server);
        return -1;
    }
    accept_connections(server, filter);
    server->handshakes.stop();
    server->hold.stop();
    stop_pool(server);
    free_pool(server);
    net_server_destroy(server);
    return 0;
}
