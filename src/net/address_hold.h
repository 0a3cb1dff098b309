#pragma once
// Conversations per caller address. With a limit, a connection is handed to
// the pool only while its caller's address has fewer than `limit`
// conversations there; further connections from that address wait here, in
// order, and the pool thread whose conversation from that address ends takes
// the first of them next. Other addresses are not delayed: the accept loop
// never waits for a held connection.
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "platform/sync/mutex.h"

// The script's setting (net_AddressLimit) that servers started after it take;
// 0 is no limit.
void net_set_address_limit(int32_t limit);
int32_t net_address_limit();

class AddressHold {
public:
    enum class Admission { serve, held, refused };

    // At most this many connections of one address wait; a further one is
    // refused (and closed by the caller with a line saying so).
    static constexpr size_t held_per_address = 64;

    // Set before the server runs; 0 is no limit.
    void set_limit(int32_t limit) { limit_ = limit; }
    // serve: the connection counts as one of its address's conversations and
    // goes to the pool; held: it waits here; refused: the hold is full.
    Admission admit(uint32_t address, int32_t socket);
    // A conversation from `address` ended: the next held connection of that
    // address, which takes its place, or -1 when none waits (or `take_next`
    // is false, as during a stop).
    int32_t conversation_ended(uint32_t address, bool take_next);
    // Closes every held connection unserved; none is held after.
    void stop();
    // The connections waiting here now.
    size_t held();

private:
    struct Caller {
        int32_t conversations = 0;
        std::deque<int32_t> waiting;
    };
    int32_t limit_ = 0;
    platform::Mutex mutex_;
    std::unordered_map<uint32_t, Caller> callers_ VOK_GUARDED_BY(mutex_);
    bool stopping_ VOK_GUARDED_BY(mutex_) = false;
    size_t held_ VOK_GUARDED_BY(mutex_) = 0;
};
