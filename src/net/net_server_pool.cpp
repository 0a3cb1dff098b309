// The server's pool: slots started on demand, the hand-over of a connection
// to the lowest idle one, and the pool's end.
#include <chrono>
#include <cstdio>

#include "net/net_server.h"
#include "net/socket_layer.h"

namespace {

// When no slot's thread can start, the caller waits this long for one, trying
// again each second or as soon as a slot becomes idle, then is closed unserved.
constexpr std::chrono::seconds thread_start_patience{10};
constexpr std::chrono::seconds thread_start_retry{1};

}  // namespace

// Starts a slot's thread; false, with the slot still unstarted, when it cannot.
bool net_Server_t::start_slot(net_Thread_t& slot) {
    slot.server = this;
    if (thrd_create_thread(net_connection_thread, &slot) >= 0) return true;
    std::fprintf(stderr, "thrd_create_thread failed\n");
    slot.server = nullptr;
    return false;
}

// The lowest idle slot, creating it and starting its thread on first use;
// null when none can take a connection. *start_failed tells whether a
// thread that was needed could not start.
net_Thread_t* net_Server_t::choose_slot(bool* start_failed) {
    *start_failed = false;
    for (const auto& slot : slots_) {
        if (slot->socket.load() >= 0) continue;
        if (slot->server || start_slot(*slot)) return slot.get();
        *start_failed = true;
        return nullptr;
    }
    if (static_cast<int32_t>(slots_.size()) == slot_count_) return nullptr;
    auto slot = std::make_unique<net_Thread_t>();
    slot->index = static_cast<int32_t>(slots_.size());
    slot->sema = thrd_create_semaphore(0, 2);
    slots_.push_back(std::move(slot));
    return choose_slot(start_failed);
}

// False, after closing it with a line saying so, when the connection is not
// to go to the pool now: it waits in the hold, or the hold is full.
bool net_Server_t::admitted(int32_t socket, uint32_t address) {
    switch (hold_.admit(address, socket)) {
    case AddressHold::Admission::serve:
        return true;
    case AddressHold::Admission::held:
        return false;
    case AddressHold::Admission::refused:
        break;
    }
    std::printf("connection closed: %zu connections from this address wait already (socket %d)\n",
                AddressHold::held_per_address, socket);
    close_unserved(socket);
    return false;
}

// Hands `socket` to the lowest idle slot, waiting until a slot finishes when
// none is idle, or to the hold when its caller `address` has its share of the
// pool. Called by the accept loop, or for a TLS server by its handshake
// threads one at a time. A caller for whom no thread can start is closed
// unserved once the server stops or after thread_start_patience; a
// connection its address holds takes its place.
void net_Server_t::hand_over(int32_t socket, uint32_t address) {
    if (!admitted(socket, address)) return;
    const auto give_up = std::chrono::steady_clock::now() + thread_start_patience;
    while (socket >= 0) {
        const uint64_t seen = pool_events_.count();
        bool start_failed;
        if (net_Thread_t* slot = choose_slot(&start_failed)) {
            slot->address = address;
            ++busy_;
            slot->socket = socket;
            thrd_signal_semaphore(slot->sema);
            return;
        }
        if (start_failed && (stop_requested_ || std::chrono::steady_clock::now() >= give_up)) {
            std::printf("connection closed unserved (socket %d)\n", socket);
            close_unserved(socket);
            socket = hold_.conversation_ended(address, !stop_requested_);
            continue;
        }
        pool_events_.wait_after(seen, start_failed ? thread_start_retry : std::chrono::hours(24));
    }
}

void net_Server_t::close_unserved(int32_t socket) {
    ++refused_;
    net_close_socket(socket);
}

ServerFigures net_Server_t::figures() {
    ServerFigures figures;
    figures.slots = slot_count_;
    figures.busy = busy_.load();
    figures.held = hold_.held();
    figures.handshakes = handshakes_.under_way();
    figures.accepted = accepted_.load();
    figures.refused = refused_.load() + handshakes_.failed();
    return figures;
}

// Asks every started slot's thread to quit, waits until each has, and frees the slots.
void net_Server_t::stop_pool() {
    for (const auto& slot : slots_) {
        if (!slot->server) continue;
        slot->quit = 1;
        thrd_signal_semaphore(slot->sema);
    }
    for (const auto& slot : slots_) {
        while (slot->server && slot->quit.load() == 1) {
            std::fprintf(stderr, "waiting thread #%d exits\n", slot->index);
            thrd_sleep(1);
        }
    }
    for (const auto& slot : slots_) thrd_delete_semaphore(slot->sema);
    slots_.clear();
}
