/*
 * Runs each accepted socket's TLS handshake on its own thread and passes the connection on when it
 * succeeds. start attaches a session, waits for a free thread and launches run, which waits for a
 * first byte, shakes hands, takes the socket off the books and then closes, refuses or hands it
 * over. The counts and the stop flag are shared under mutex_, and stop returns only when threads_
 * is zero.
 */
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

// A caller's first bytes come at once; one that says nothing this long is
// not about to shake hands.
constexpr int first_byte_limit_seconds = 3;

bool first_byte_arrived(const SocketUse& use, std::string* reason) {
    if (net_wait(use, platform::socket_readable, first_byte_limit_seconds * 1000) > 0) return true;
    *reason = "nothing received within " + std::to_string(first_byte_limit_seconds) + " s";
    return false;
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
    if (!room_for(caller.address)) return refuse(caller, socket, "too many handshakes under way from this address");
    auto session = attach_session(context, socket);
    if (!session) return refuse(caller, socket, "no TLS session could be made");
    platform::MutexLock guard(mutex_);
    while (threads_ >= max_at_once) guard.wait(changed_);
    auto* handshake = new Handshake{this, socket, caller, std::move(session)};
    // The mutex stays held until the counts below are made, so a thread that finishes at once
    // blocks in leave_handshake until there is something to take off.
    if (thrd_create_thread(run, handshake) < 0) {
        guard.unlock();
        std::fprintf(stderr, "thrd_create_thread failed\n");
        net_close_socket(socket);
        delete handshake;
        return;
    }
    shaking_.insert(socket);
    ++per_address_[caller.address];
    ++threads_;
}

bool TlsHandshakes::room_for(uint32_t address) {
    platform::MutexLock guard(mutex_);
    const auto found = per_address_.find(address);
    // With 15 under way the sixteenth is let in; at 16 the next is refused until one leaves.
    return found == per_address_.end() || found->second < max_per_address;
}

void TlsHandshakes::refuse(const platform::Ipv4Endpoint& caller, int32_t socket, const char* reason) {
    ++failed_;
    // Reported before the close, while the number still belongs to this connection.
    failures_.report(caller, socket, reason);
    net_close_socket(socket);
}

void TlsHandshakes::run(void* argument) {
    std::unique_ptr<Handshake> handshake(static_cast<Handshake*>(argument));
    TlsHandshakes& self = *handshake->handshakes;
    const int32_t socket = handshake->socket;
    std::string reason;
    bool done;
    {
        // The hold ends with this block, so that a close below is not put off by this thread's own
        // use.
        SocketUse use(socket);
        done = use && first_byte_arrived(use, &reason) &&
               handshake->session->handshake(socket, std::chrono::steady_clock::now() + net_tls_handshake_limit,
                                             &reason);
    }
    if (!self.leave_handshake(socket, handshake->caller.address)) {
        net_close_socket(socket);
    } else if (!done) {
        self.refuse(handshake->caller, socket, reason.c_str());
    } else {
        platform::MutexLock in_order(self.hand_over_order_);
        self.hand_over_(socket, handshake->caller.address);
    }
    handshake.reset();
    self.finished();
}

bool TlsHandshakes::leave_handshake(int32_t socket, uint32_t address) {
    platform::MutexLock guard(mutex_);
    // Taken out before the socket is closed or handed over: the number may be reused later, and
    // stop would shut down an unrelated connection.
    shaking_.erase(socket);
    if (--per_address_[address] == 0) per_address_.erase(address);
    // Read under the lock stop sets it under: a socket is either still in shaking_ and gets shut
    // down, or has left and is handed over while threads_ keeps stop waiting.
    return !stopping_;
}

void TlsHandshakes::finished() {
    platform::MutexLock guard(mutex_);
    --threads_;
    // Notified with the mutex held, so stop cannot return, and changed_ cannot be destroyed,
    // before the call is done.
    changed_.notify_all();
}

size_t TlsHandshakes::under_way() {
    platform::MutexLock guard(mutex_);
    return shaking_.size();
}

void TlsHandshakes::stop() {
    platform::MutexLock guard(mutex_);
    stopping_ = true;
    // Shut down, not closed: each handshake thread closes its own socket.
    for (const int32_t socket : shaking_) socket_table::shut_down(socket);
    while (threads_ > 0) guard.wait(changed_);
    failures_.flush();
}
