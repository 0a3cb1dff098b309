// net_Server_t::run: listen, accept and hand each connection to the pool,
// and wind the pool down when the listening socket fails.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>

#include "net/address_filter.h"
#include "net/net_server.h"
#include "net/socket_layer.h"

namespace {

// Callers beyond the pool wait in the listen queue rather than losing their
// handshake: the kernel caps this at its net.core.somaxconn.
constexpr int listen_backlog = INT_MAX;
// After an accept error (no descriptor or memory left, a network error),
// accepting pauses this long, or until a slot becomes idle and frees one.
constexpr std::chrono::milliseconds accept_error_pause{100};
// An accept error other than a stop is printed again only when it changes or
// after this long, so that a lasting shortage does not flood the console.
constexpr std::chrono::seconds accept_error_quiet{60};

bool resolve_filter_address(const char* name, uint32_t* address) {
    if (net_resolve(name, address) == 0) return true;
    std::fprintf(stderr, "unknown host %s\n", name);
    return false;
}

}  // namespace

// Resolves the filter and opens the listening socket; false on a set-up failure.
bool net_Server_t::start_listening(int32_t port, const char* mask, const char* network, ListenAddress* filter) {
    if (!resolve_filter_address(mask, &filter->mask) || !resolve_filter_address(network, &filter->network))
        return false;
    const int32_t socket = net_tcp_socket();
    if (socket < 0) {
        std::fprintf(stderr, "socket: errno=%d\n", errno);
        return false;
    }
    listen_socket_ = socket;
    // Accepted connections take the listening socket's keep-alive probes over.
    net_probe_quiet_peer(socket);
    const char* failed = net_listen(socket, static_cast<uint16_t>(port), listen_backlog);
    if (!failed) {
        if (stop_requested_) shutdown_listener();
        return true;
    }
    std::fprintf(stderr, "%s: errno=%d\n", failed, errno);
    // A stop request may have closed it meanwhile; it is closed once.
    if (listen_socket_.exchange(-1) == socket) net_close_socket(socket);
    return false;
}

// True when the accept loop is to end: the listening socket was closed by a
// stop request. Any other error is reported and accepting goes on after a pause.
bool net_Server_t::accept_failed_for_good(AcceptErrors* errors) {
    if (stop_requested_ || errno == EBADF || errno == EINVAL) {
        std::fprintf(stderr, "accept: errno=%d\n", errno);
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (errno != errors->last_errno || now - errors->printed >= accept_error_quiet) {
        std::fprintf(stderr, "accept: errno=%d\n", errno);
        errors->last_errno = errno;
        errors->printed = now;
    }
    pool_events_.wait_after(pool_events_.count(), accept_error_pause);
    return false;
}

void net_Server_t::accept_connections(const ListenAddress& filter) {
    AcceptErrors errors;
    for (;;) {
        platform::Ipv4Endpoint caller;
        const int32_t socket = net_accept(listen_socket_, &caller);
        if (socket < 0) {
            if (accept_failed_for_good(&errors)) return;
            continue;
        }
        ++accepted_;
        std::printf("connection request from %x:%d (socket %d)\n",
                    net_address_as_printed(caller.address), caller.port, socket);
        if (!net_address_admitted(caller.address, filter.mask, filter.network)) {
            std::printf(" --> address rejected \n");
            close_unserved(socket);
            continue;
        }
        if (tls_) handshakes_.start(tls_, socket, caller);
        else hand_over(socket, caller.address);
    }
}

int net_Server_t::run(int32_t port, const char* mask, const char* network) {
    ListenAddress filter;
    if (!start_listening(port, mask, network, &filter)) return -1;
    accept_connections(filter);
    handshakes_.stop();
    hold_.stop();
    stop_pool();
    return 0;
}
