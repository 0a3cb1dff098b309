#pragma once
// The listening server: a listening socket, an address filter and a pool of
// connection threads started on demand, each handed one accepted connection
// at a time through its semaphore. Created by net_Server and handed to
// net_server_run, which runs it and destroys it at the end.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/thrd.h"
#include "net/address_hold.h"
#include "net/net_signal.h"
#include "net/pool_events.h"
#include "net/tls_handshakes.h"
#include "platform/tls/tls_context.h"

class net_Server_t;

// One slot of the pool.
struct net_Thread_t {
    // >= 0: a connection handed over or being served; -1 idle; -2 ended on a quit request.
    std::atomic<int32_t> socket{-1};
    std::atomic<int32_t> quit{0};     // 1 asks the thread to end; it resets it as its last act
    thrd_handle_t sema = -1;          // count 0, maximum 2: a hand-off and a quit request
    net_Server_t* server = nullptr;   // set just before the slot's thread starts
    int32_t index = 0;                // the slot's place in the pool, counted from 0
    uint32_t address = 0;             // the caller's IPv4 address, set with `socket`
};

// The most slots a pool has; a larger count asks for more threads than a
// machine runs well, and is taken as this.
constexpr int32_t net_max_slots = 4096;

// How busy a server is, for scripts (net_ServerFigures) and tests.
struct ServerFigures {
    int32_t slots = 0;         // the pool's size
    int32_t busy = 0;          // slots serving a connection now
    size_t held = 0;           // connections waiting for their address's share of the pool
    size_t handshakes = 0;     // TLS handshakes under way
    uint64_t accepted = 0;     // connections accepted so far
    uint64_t refused = 0;      // of those, closed unserved: filtered out, held too many, failed handshakes, no thread
};

class net_Server_t : public StoppableServer {
public:
    // Its connections speak TLS with `tls` when it is set, each shaking hands
    // before it is handed over; a caller address has at most `address_limit`
    // conversations in the pool at once (0: no limit).
    explicit net_Server_t(int32_t slot_count, std::shared_ptr<platform::tls::Context> tls = nullptr,
                          int32_t address_limit = 0);
    virtual ~net_Server_t();
    // Closes the listening socket if it is open, printing the shutdown line;
    // safe to call from a stop request while the accept loop runs.
    void shutdown_listener() override;
    // Serves one connection; the pool thread holds the socket meanwhile and
    // closes it once this returns.
    virtual int32_t on_connection(int32_t socket);

    // Listens, accepts and hands connections to the pool until the listening
    // socket fails, then stops the pool. 0 after a stop, -1 after a set-up failure.
    int run(int32_t port, const char* mask, const char* network);
    // The body of a pool slot's thread: serves what is handed to `slot`
    // until the server asks it to quit.
    void serve_slot(net_Thread_t& slot);
    // The listening socket, -1 when it is not open.
    int32_t listen_socket() const { return listen_socket_.load(); }
    ServerFigures figures();

private:
    struct ListenAddress {
        uint32_t mask = 0;
        uint32_t network = 0;
    };
    struct AcceptErrors {
        int last_errno = 0;
        std::chrono::steady_clock::time_point printed;
    };

    bool start_listening(int32_t port, const char* mask, const char* network, ListenAddress* filter);
    void accept_connections(const ListenAddress& filter);
    bool accept_failed_for_good(AcceptErrors* errors);
    void hand_over(int32_t socket, uint32_t address);
    bool admitted(int32_t socket, uint32_t address);
    net_Thread_t* choose_slot(bool* start_failed);
    bool start_slot(net_Thread_t& slot);
    void serve(int32_t socket);
    void stop_pool();
    void close_unserved(int32_t socket);

    // Created as they are first needed, lowest first, up to slot_count_; used by
    // the accept loop only (each slot's thread keeps a pointer to its own).
    std::vector<std::unique_ptr<net_Thread_t>> slots_;
    const int32_t slot_count_;
    // A slot became idle, or a stop was requested.
    PoolEvents pool_events_;
    std::atomic<int32_t> listen_socket_{-1};
    // Set by shutdown_listener: a stop request that comes while the server is
    // still being set up is carried out once it listens, not lost.
    std::atomic<bool> stop_requested_{false};
    std::atomic<int32_t> busy_{0};
    std::atomic<uint64_t> accepted_{0}, refused_{0};
    const std::shared_ptr<platform::tls::Context> tls_;
    TlsHandshakes handshakes_;
    // Connections beyond a caller address's share of the pool wait here.
    AddressHold hold_;
};

// Runs the script's OnConnect for each connection; the pool thread closes it after.
class lua_Server_t : public net_Server_t {
public:
    using net_Server_t::net_Server_t;
    ~lua_Server_t() override;
    int32_t on_connection(int32_t socket) override;
};

// Runs `server`, then destroys it (net_server_destroy). 0 after a stop, -1
// after a set-up failure.
int net_server_run(std::unique_ptr<net_Server_t> server, int32_t port, const char* mask, const char* network);
// Unpublishes `server` (unless a newer one has replaced it) and destroys it
// once no stop request is still using it.
void net_server_destroy(std::unique_ptr<net_Server_t> server);
// The body of a pool slot's thread (its argument: the net_Thread_t).
void net_connection_thread(void* slot);
