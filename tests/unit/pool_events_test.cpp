#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/pool_events.h"

// The accept loop waits with a day's timeout: a notify lost between its look
// at the count and its sleep would stop the server. Here every notify comes
// just as the waiter looks, and a lost one leaves it waiting out its timeout.
TEST(PoolEvents, AWaiterNeverMissesANotify) {
    constexpr int rounds = 20000;
    PoolEvents events;
    std::atomic<int> asked{0};
    std::thread notifier([&] {
        for (int round = 1; round <= rounds; ++round) {
            while (asked.load() < round) std::this_thread::yield();
            events.notify();
        }
    });
    constexpr auto patience = std::chrono::seconds(5);
    for (int round = 1; round <= rounds; ++round) {
        const uint64_t seen = events.count();
        const auto start = std::chrono::steady_clock::now();
        asked = round;
        events.wait_after(seen, patience);
        if (std::chrono::steady_clock::now() - start >= patience) {
            ADD_FAILURE() << "the notify of round " << round << " was lost";
            asked = rounds;
            break;
        }
    }
    notifier.join();
}
