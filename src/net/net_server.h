#pragma once
// The listening server: a listening socket, an address filter and a pool of
// connection threads started on demand, each handed one accepted connection
// at a time through its semaphore.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/thrd.h"
#include "net/address_hold.h"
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

class net_Server_t {
public:
    explicit net_Server_t(int32_t slot_count);
    virtual ~net_Server_t();
    // Closes the listening socket if it is open, printing the shutdown line;
    // safe to call from a stop request while the accept loop runs.
    virtual void shutdown_listener();
    // Serves one connection; the pool thread holds the socket meanwhile and
    // closes it once this returns.
    virtual int32_t on_connection(int32_t socket);

    // Created as they are first needed, lowest first, up to slot_count; used by
    // the accept loop only (each slot's thread keeps a pointer to its own).
    std::vector<std::unique_ptr<net_Thread_t>> slots;
    const int32_t slot_count;
    // A slot became idle, or a stop was requested.
    PoolEvents pool_events;
    std::atomic<int32_t> listen_socket{-1};
    // Set by shutdown_listener: a stop request that comes while the server is
    // still being set up is carried out once it listens, not lost.
    std::atomic<bool> stop_requested{false};
    // Set before the server runs: its connections speak TLS with this
    // context, each shaking hands before it is handed over.
    std::shared_ptr<platform::tls::Context> tls;
    TlsHandshakes handshakes;
    // Set before the server runs (net_AddressLimit): connections beyond a
    // caller address's share of the pool wait here.
    AddressHold hold;
};

// Runs the script's OnConnect for each connection; the pool thread closes it after.
class lua_Server_t : public net_Server_t {
public:
    explicit lua_Server_t(int32_t slot_count) : net_Server_t(slot_count) {}
    ~lua_Server_t() override;
    int32_t on_connection(int32_t socket) override;
};

constexpr int net_address_text_size = 128;

// What net_Server hands its background thread, which frees it.
struct net_ServerArgs_t {
    char mask[net_address_text_size];
    char network[net_address_text_size];
    int32_t port;
    net_Server_t* server;
};

// The server a stop request shuts down: the most recently created one.
extern std::atomic<net_Server_t*> net_current_server;

// Listens, accepts and dispatches until the listening socket fails, then
// stops the pool and deletes `server`. 0 after a stop, -1 after a set-up failure.
int net_server_run(net_Server_t* server, int32_t port, const char* mask, const char* network);
void net_server_thread(void* server_args);
// Unpublishes `server` (unless a newer one has replaced it) and deletes it
// once no stop request is still using it.
void net_server_destroy(net_Server_t* server);
void net_connection_thread(void* slot);
// Hands `socket` to the lowest idle slot, waiting until a slot finishes when
// none is idle, or to the hold when its caller `address` has its share of the
// pool. Called by the accept loop, or for a TLS server by its handshake
// threads one at a time.
void net_hand_over(net_Server_t* server, int32_t socket, uint32_t address);
