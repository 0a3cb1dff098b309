// net_server_run: listen, accept and hand each connection to a pool thread,
// and wind the pool down when the listening socket fails.
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "host/net_signal.h"
#include "net/address_filter.h"
#include "net/net.h"
#include "net/net_server.h"

namespace {

constexpr int32_t thread_stack_size = 65536;

// Keep-alive probes for every accepted connection, set once on the listening
// socket, whose options each accepted one takes over: a caller that vanishes
// without a word (its machine gone, or its end of a half-finished handshake
// dropped) would otherwise hold its pool slot, and the server's stop, for
// ever. Gone from a live machine it is found after the idle time; an
// unreachable one after the idle time and every probe.
constexpr int keepalive_idle_seconds = 20;
constexpr int keepalive_interval_seconds = 5;
constexpr int keepalive_probes = 4;

void probe_quiet_callers(int32_t listen_socket) {
    const int on = 1;
    setsockopt(listen_socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(listen_socket, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_idle_seconds, sizeof keepalive_idle_seconds);
    setsockopt(listen_socket, IPPROTO_TCP, TCP_KEEPINTVL, &keepalive_interval_seconds,
               sizeof keepalive_interval_seconds);
    setsockopt(listen_socket, IPPROTO_TCP, TCP_KEEPCNT, &keepalive_probes, sizeof keepalive_probes);
}

struct ListenAddress {
    sockaddr_in mask{};
    sockaddr_in network{};
};

// Resolves the filter and opens the listening socket; false on a set-up failure.
bool start_listening(net_Server_t* server, int32_t port, const char* mask, const char* network,
                     ListenAddress* filter) {
    if (net_resolve(mask, &filter->mask) != 0 || net_resolve(network, &filter->network) != 0) return false;
    const int32_t socket = net_tcp_socket();
    if (socket < 0) {
        std::fprintf(stderr, "socket: errno=%d\n", errno);
        return false;
    }
    server->listen_socket = socket;
    // Lets a restarted server take its port while old connections linger in TIME_WAIT.
    const int reuse = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    probe_quiet_callers(socket);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    const char* failed = nullptr;
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) failed = "bind";
    else if (listen(socket, 1) != 0) failed = "listen";
    if (!failed) {
        if (server->stop_requested) server->shutdown_listener();
        return true;
    }
    std::fprintf(stderr, "%s: errno=%d\n", failed, errno);
    // A stop request may have closed it meanwhile; it is closed once.
    if (server->listen_socket.exchange(-1) == socket) net_close_socket(socket);
    return false;
}

void create_pool(net_Server_t* server) {
    server->threads = new net_Thread_t[server->nthreads];
    for (int32_t i = 0; i < server->nthreads; ++i) server->threads[i].sema = thrd_create_semaphore(0, 2);
}

void free_pool(net_Server_t* server) {
    for (int32_t i = 0; i < server->nthreads; ++i) thrd_delete_semaphore(server->threads[i].sema);
    delete[] server->threads;
    server->threads = nullptr;
}

// The lowest idle slot, starting its thread on first use; null when none can take a connection.
net_Thread_t* choose_slot(net_Server_t* server) {
    for (int32_t i = 0; i < server->nthreads; ++i) {
        net_Thread_t& slot = server->threads[i];
        if (slot.socket.load() >= 0) continue;
        if (slot.server) return &slot;
        slot.server = server;
        if (thrd_create_thread(&slot.thread, net_connection_thread, &slot, thread_stack_size) >= 0) return &slot;
        std::fprintf(stderr, "thrd_create_thread failed\n");
        slot.server = nullptr;
    }
    return nullptr;
}

void hand_over(net_Server_t* server, int32_t socket) {
    net_Thread_t* slot;
    while (!(slot = choose_slot(server))) thrd_sleep(1);
    slot->socket = socket;
    thrd_signal_semaphore(slot->sema);
}

void accept_connections(net_Server_t* server, const ListenAddress& filter) {
    for (;;) {
        sockaddr_in caller{};
        const int32_t socket = net_accept(server->listen_socket, &caller);
        if (socket < 0) return;
        std::printf("connection request from %x:%d (socket %d)\n",
                    net_address_as_printed(caller.sin_addr.s_addr), ntohs(caller.sin_port), socket);
        if (!net_address_admitted(caller.sin_addr.s_addr, filter.mask.sin_addr.s_addr,
                                  filter.network.sin_addr.s_addr)) {
            std::printf(" --> address rejected \n");
            net_close_socket(socket);
            continue;
        }
        hand_over(server, socket);
    }
}

void stop_pool(net_Server_t* server) {
    std::fprintf(stderr, "accept: errno=%d\n", errno);
    for (int32_t i = 0; i < server->nthreads; ++i) {
        net_Thread_t& slot = server->threads[i];
        if (!slot.server) continue;
        slot.quit = 1;
        thrd_signal_semaphore(slot.sema);
    }
    for (int32_t i = 0; i < server->nthreads; ++i) {
        while (server->threads[i].server && server->threads[i].quit.load() == 1) {
            std::fprintf(stderr, "waiting thread #%d exits\n", i);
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
    create_pool(server);
    accept_connections(server, filter);
    stop_pool(server);
    free_pool(server);
    net_server_destroy(server);
    return 0;
}
