#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/handoff_lock.h"

TEST(HandoffLock, IsReentrant) {
    HandoffLock lock;
    lock.lock();
    lock.lock();
    lock.unlock();
    EXPECT_TRUE(lock.held_by_caller());
    std::atomic<bool> other_got_it{false};
    std::thread other([&] { lock.lock(); other_got_it = true; lock.unlock(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other_got_it) << "one release of two must keep the lock";
    lock.unlock();
    other.join();
    EXPECT_TRUE(other_got_it);
    EXPECT_FALSE(lock.held_by_caller());
}

TEST(HandoffLock, ExcludesOtherThreads) {
    HandoffLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                lock.lock();
                ++counter;
                lock.unlock();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

// A thread that releases and at once retakes the lock must let a waiter in.
TEST(HandoffLock, ReleaseAndRetakeLetsTheWaiterIn) {
    HandoffLock lock;
    std::atomic<bool> waiter_ran{false};
    std::atomic<bool> waiter_queued{false};
    lock.lock();
    std::thread waiter([&] {
        waiter_queued = true;
        lock.lock();
        waiter_ran = true;
        lock.unlock();
    });
    while (!waiter_queued) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.unlock();
    lock.lock();
    EXPECT_TRUE(waiter_ran);
    lock.unlock();
    waiter.join();
}
