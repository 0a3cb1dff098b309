#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/handoff_lock.h"

namespace {

// Starts a thread that takes the lock, and returns once it stands in line.
std::thread queue_taker(HandoffLock& lock, std::atomic<bool>& got_it) {
    std::atomic<bool> queued{false};
    std::thread taker([&lock, &got_it, &queued] {
        lock.lock([](void* flag) { *static_cast<std::atomic<bool>*>(flag) = true; }, &queued);
        got_it = true;
        lock.unlock();
    });
    while (!queued) std::this_thread::yield();
    return taker;
}

TEST(HandoffLock, IsReentrant) {
    HandoffLock lock;
    lock.lock();
    lock.lock();
    std::atomic<bool> other_got_it{false};
    std::thread other = queue_taker(lock, other_got_it);
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(other_got_it) << "one release of two must keep the lock";
    lock.unlock();
    other.join();
    EXPECT_TRUE(other_got_it);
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

// Releasing and at once retaking the lock must let a queued waiter in first.
TEST(HandoffLock, ReleaseAndRetakeLetsTheWaiterIn) {
    HandoffLock lock;
    std::atomic<bool> waiter_ran{false};
    lock.lock();
    std::thread waiter = queue_taker(lock, waiter_ran);
    lock.unlock();
    lock.lock();
    EXPECT_TRUE(waiter_ran);
    lock.unlock();
    waiter.join();
}

// Threads that yield in a loop take strict turns, however the OS schedules them.
TEST(HandoffLock, YieldingThreadsAlternate) {
    HandoffLock lock;
    std::string order;
    std::atomic<int> queued{0};
    auto count_queued = [](void* counter) { ++*static_cast<std::atomic<int>*>(counter); };
    auto body = [&](char name) {
        lock.lock(count_queued, &queued);
        for (int i = 0; i < 50; ++i) {
            order += name;
            lock.yield();
        }
        lock.unlock();
    };
    lock.lock();
    std::thread a(body, 'a'), b(body, 'b');
    while (queued < 2) std::this_thread::yield();
    lock.unlock();
    a.join();
    b.join();
    ASSERT_EQ(order.size(), 100u);
    for (size_t i = 1; i < order.size(); ++i)
        ASSERT_NE(order[i], order[i - 1]) << "at " << i << " in " << order;
}

TEST(HandoffLock, NestedYieldKeepsTheLock) {
    HandoffLock lock;
    std::atomic<bool> other_got_it{false};
    lock.lock();
    lock.lock();
    std::thread other = queue_taker(lock, other_got_it);
    lock.yield();
    EXPECT_FALSE(other_got_it);
    lock.unlock();
    lock.unlock();
    other.join();
    EXPECT_TRUE(other_got_it);
}

}  // namespace
