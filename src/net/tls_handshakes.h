#pragma once
// A TLS server's handshakes. Each accepted connection shakes hands on a
// thread of its own before it is handed to the pool, so a caller that stalls
// holds no pool slot and delays nobody else; a handshake that fails, or takes
// longer than net_tls_handshake_limit, is closed after one line that names
// the caller and the reason.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "platform/socket/tcp_socket.h"
#include "platform/sync/mutex.h"
#include "platform/tls/tls_context.h"

class TlsHandshakes {
public:
    // What a finished handshake does with its connection: the server's
    // hand-over to its pool (socket, caller address), one call at a time.
    using HandOver = std::function<void(int32_t socket, uint32_t address)>;
    explicit TlsHandshakes(HandOver hand_over) : hand_over_(std::move(hand_over)) {}

    // Starts shaking hands with `context` on an accepted socket, waiting
    // first while max_at_once handshakes are under way.
    void start(const std::shared_ptr<platform::tls::Context>& context, int32_t socket,
               const platform::Ipv4Endpoint& caller);
    // Closes every handshake still under way and returns once no handshake
    // thread uses the server any more; no connection is handed over after.
    void stop();

    static constexpr size_t max_at_once = 1024;

private:
    struct Handshake;
    static void run(void* handshake);
    // False when the server stops: the socket is closed instead.
    bool leave_handshake(int32_t socket);
    void finished();

    const HandOver hand_over_;
    platform::Mutex mutex_;
    std::condition_variable changed_;
    std::set<int32_t> shaking_ VOK_GUARDED_BY(mutex_);  // sockets whose handshake is under way
    size_t threads_ VOK_GUARDED_BY(mutex_) = 0;         // handshake threads not yet ended
    bool stopping_ VOK_GUARDED_BY(mutex_) = false;
    // Handshake threads hand connections over one at a time.
    platform::Mutex hand_over_order_;
};
