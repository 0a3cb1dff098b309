#include "net/tls_handshakes.h"

#include <cstdio>
#include <memory>
#include <string>

#include "host/thrd.h"
#include "net/address_filter.h"
#include "net/socket_layer.h"
#include "net/socket_table.h"
#include "net/tls_socket.h"
#include "platform/tls/tls_stream.h"

struct TlsHandshakes::Handshake {
    TlsHandshakes* handshakes;
    int32_t socket;
    platform::Ipv4Endpoint caller;
    std::shared_ptr<TlsSocket> session;
};

namespace {

void print_failure(const platform::Ipv4Endpoint& caller, int32_t socket, const std::string& reason) {
    std::fprintf(stderr, "TLS handshake failed from %x:%d (socket %d): %s\n",
                 net_address_as_printed(caller.address), caller.port, socket, reason.c_str());
}

// Gives the socket its session; null when none can be made.
std::shared_ptr<TlsSocket> attach_session(const std::shared_ptr<platform::tls::Context>& context, int32_t socket) {
    auto stream = platform::tls::Stream::make(context, socket);
    if (!stream) return nullptr;
    auto session = std::make_shared<TlsSocket>(std::move(stream));
    if (!socket_table::set_tls(socket, session)) return nullptr;
    net_send_records_at_once(socket);
    return session;
}

}  // namespace

void TlsHandshakes::start(const std::shared_ptr<platform::tls::Context>& context, int32_t socket,
                          const platform::Ipv4Endpoint& caller) {
    auto session = attach_session(context, socket);
    if (!session) {
        print_failure(caller, socket, "no TLS session could be made");
        net_close_socket(socket);
        return;
    }
    platform::MutexLock guard(mutex_);
    while (threads_ >= max_at_once) guard.wait(changed_);
    auto* handshake = new Handshake{this, socket, caller, std::move(session)};
    if (thrd_create_thread(run, handshake) < 0) {
        guard.unlock();
        std::fprintf(stderr, "thrd_create_thread failed\n");
        net_close_socket(socket);
        delete handshake;
        return;
    }
    shaking_.insert(socket);
    ++threads_;
}

void TlsHandshakes::run(void* argument) {
    std::unique_ptr<Handshake> handshake(static_cast<Handshake*>(argument));
    TlsHandshakes& self = *handshake->handshakes;
    const int32_t socket = handshake->socket;
    std::string reason;
    bool done;
    {
        SocketUse use(socket);
        done = use && handshake->session->handshake(
                          socket, std::chrono::steady_clock::now() + net_tls_handshake_limit, &reason);
    }
    if (!self.leave_handshake(socket)) {
        net_close_socket(socket);
    } else if (!done) {
        print_failure(handshake->caller, socket, reason);
        net_close_socket(socket);
    } else {
        platform::MutexLock in_order(self.hand_over_order_);
        self.hand_over_(socket, handshake->caller.address);
    }
    handshake.reset();
    self.finished();
}

bool TlsHandshakes::leave_handshake(int32_t socket) {
    platform::MutexLock guard(mutex_);
    shaking_.erase(socket);
    return !stopping_;
}

void TlsHandshakes::finished() {
    platform::MutexLock guard(mutex_);
    --threads_;
    changed_.notify_all();
}

void TlsHandshakes::stop() {
    platform::MutexLock guard(mutex_);
    stopping_ = true;
    // Shut down, not closed: each handshake thread closes its own socket.
    for (const int32_t socket : shaking_) socket_table::shut_down(socket);
    while (threads_ > 0) guard.wait(changed_);
}
