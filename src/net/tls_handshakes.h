#pragma once
// A TLS server's handshakes. Each accepted connection shakes hands on a
// thread of its own before it is handed to the pool, so a caller that stalls
// holds no pool slot and delays nobody else. One caller address has at most
// max_per_address handshakes under way: its further connections are refused,
// so that it cannot fill the max_at_once every address shares. A caller that
// sends nothing within a few seconds, and a handshake that fails or takes
// longer than net_tls_handshake_limit, is closed after a line that names the
// caller and the reason (a few lines per address at most; see FailureLines).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "net/failure_lines.h"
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
    // Handshakes under way now, and connections refused or failed so far.
    size_t under_way();
    uint64_t failed() const { return failed_.load(); }

    static constexpr size_t max_at_once = 1024;
    static constexpr size_t max_per_address = 16;

private:
    struct Handshake;
    static void run(void* handshake);
    bool room_for(uint32_t address);
    void refuse(const platform::Ipv4Endpoint& caller, int32_t socket, const char* reason);
    // False when the server stops: the socket is closed instead.
    bool leave_handshake(int32_t socket, uint32_t address);
    void finished();

    const HandOver hand_over_;
    platform::Mutex mutex_;
    std::condition_variable changed_;
    std::set<int32_t> shaking_ VOK_GUARDED_BY(mutex_);  // sockets whose handshake is under way
    std::unordered_map<uint32_t, size_t> per_address_ VOK_GUARDED_BY(mutex_);  // of those, by caller address
    size_t threads_ VOK_GUARDED_BY(mutex_) = 0;         // handshake threads not yet ended
    bool stopping_ VOK_GUARDED_BY(mutex_) = false;
    FailureLines failures_{"TLS handshake failed"};
    std::atomic<uint64_t> failed_{0};
    // Handshake threads hand connections over one at a time.
    platform::Mutex hand_over_order_;
};
