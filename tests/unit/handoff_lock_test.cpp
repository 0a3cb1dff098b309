#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/handoff_lock.h"
#include "platform/sync/thread_annotations.h"

namespace {

// A second level on a lock the caller holds, and its release: the analysis
// knows no re-entrant locks.
void lock_again(platform::HandoffLock& lock) VOK_NO_THREAD_SAFETY_ANALYSIS { lock.lock(); }
void unlock_inner(platform::HandoffLock& lock) VOK_NO_THREAD_SAFETY_ANALYSIS { lock.unlock(); }

// Starts a thread that takes the lock, and returns once it stands in line.
std::thread queue_taker(platform::HandoffLock& lock, std::atomic<bool>& got_it) {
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
    platform::HandoffLock lock;
    lock.lock();
    lock_again(lock);
    std::atomic<bool> other_got_it{false};
    std::thread other = queue_taker(lock, other_got_it);
    unlock_inner(lock);
    // Had that let go, the thread in line would get the lock before this retake.
    lock_again(lock);
    EXPECT_FALSE(other_got_it) << "one release of two must keep the lock";
    unlock_inner(lock);
    lock.unlock();
    other.join();
    EXPECT_TRUE(other_got_it);
}

TEST(HandoffLock, ExcludesOtherThreads) {
    platform::HandoffLock lock;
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

// A free lock goes to whoever asks first; a waiter past the starvation bound
// gets it from a release while it runs, but a release while it sleeps wakes
// it and leaves the lock free for a running thread meanwhile: handing it to
// the sleeper would leave it idle until the kernel runs that thread. Here the
// releasing thread itself retakes the lock at once after each release (the
// waiter did not announce itself), so only the bound lets the waiter in.
TEST(HandoffLock, WaiterPastTheBoundIsWokenForItsTurnAndGetsIn) {
    constexpr int attempts = 20;
    int overtaken = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        platform::HandoffLock lock;
        std::atomic<bool> about_to_wait{false}, waiter_ran{false};
        lock.lock();
        std::thread waiter([&] {
            about_to_wait = true;
            lock.lock();
            waiter_ran = true;
            lock.unlock();
        });
        while (!about_to_wait) std::this_thread::yield();
        std::this_thread::sleep_for(2 * platform::HandoffLock::starvation_bound);  // it waits, then sleeps
        lock.unlock();
        lock.lock();
        overtaken += !waiter_ran;
        for (int turn = 0; turn < 20000 && !waiter_ran; ++turn) {
            const auto busy_until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
            while (std::chrono::steady_clock::now() < busy_until) {
            }
            lock.unlock();
            lock.lock();
        }
        lock.unlock();
        EXPECT_TRUE(waiter_ran) << "attempt " << attempt;
        waiter.join();
    }
    EXPECT_GT(overtaken, 0) << "every release past the bound handed the lock to a waiter still asleep";
}

// A holder that could go on without letting go learns when a release would
// owe the lock: to a waiter only once it has waited past the bound, to an
// announced one at once.
TEST(HandoffLock, OwesTheLockPastTheBoundOrToAnAnnouncedWaiter) {
    using Clock = std::chrono::steady_clock;
    platform::HandoffLock lock;
    lock.lock();
    EXPECT_FALSE(lock.owes_a_waiter()) << "nobody waits";
    const auto started = Clock::now();
    std::thread waiter([&] {
        lock.lock();
        lock.unlock();
    });
    const auto give_up = started + std::chrono::seconds(10);
    while (!lock.owes_a_waiter() && Clock::now() < give_up) std::this_thread::yield();
    EXPECT_GE(Clock::now() - started, platform::HandoffLock::starvation_bound) << "owed before the bound";
    EXPECT_TRUE(lock.owes_a_waiter());
    lock.unlock();
    waiter.join();

    lock.lock();
    std::atomic<bool> announced_ran{false};
    std::thread announced = queue_taker(lock, announced_ran);
    EXPECT_TRUE(lock.owes_a_waiter()) << "an announced waiter is owed the next release";
    lock.unlock();
    announced.join();
    lock.lock();
    EXPECT_FALSE(lock.owes_a_waiter()) << "nobody waits any more";
    lock.unlock();
}

// A thread that announced itself in line gets the lock before a holder that
// lets go and at once retakes it, as a new script thread does at sleep(0).
TEST(HandoffLock, AnnouncedWaiterGetsInBeforeTheHolderRetakes) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        platform::HandoffLock lock;
        std::atomic<bool> waiter_ran{false};
        lock.lock();
        std::thread waiter = queue_taker(lock, waiter_ran);
        lock.unlock();
        lock.lock();
        EXPECT_TRUE(waiter_ran) << "attempt " << attempt;
        lock.unlock();
        waiter.join();
    }
}

// A yield lets every thread already in line run before the caller goes on:
// the one watching for a free lock and those asleep.
TEST(HandoffLock, YieldLetsEveryWaiterRunFirst) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        platform::HandoffLock lock;
        std::atomic<bool> ran[3] = {{false}, {false}, {false}};
        lock.lock();
        std::vector<std::thread> waiters;
        for (auto& flag : ran) waiters.push_back(queue_taker(lock, flag));
        lock.yield();
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(ran[i]) << "waiter " << i << ", attempt " << attempt;
        lock.unlock();
        for (auto& waiter : waiters) waiter.join();
    }
}

// Threads that yield in a loop take strict turns, however the OS schedules them.
TEST(HandoffLock, YieldingThreadsAlternate) {
    platform::HandoffLock lock;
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
    platform::HandoffLock lock;
    std::atomic<bool> other_got_it{false};
    lock.lock();
    lock_again(lock);
    std::thread other = queue_taker(lock, other_got_it);
    lock.yield();
    EXPECT_FALSE(other_got_it);
    unlock_inner(lock);
    lock.unlock();
    other.join();
    EXPECT_TRUE(other_got_it);
}

// Threads mixing nested locks, yield, plain release and announced waits must never be inside
// together and never all end up asleep: a lost wake-up stalls the run, which
// the watchdog turns into a failure. Now and then a holder lingers past the
// starvation bound, so the hand-off to a long waiter and sleeping waiters are
// part of the mix.
TEST(HandoffLock, NoLostWakeUpUnderMixedUse) {
    for (const int thread_count : {2, 4, 16}) {
        SCOPED_TRACE("threads: " + std::to_string(thread_count));
        platform::HandoffLock lock;
        std::atomic<int> inside{0}, overlaps{0}, finished{0};
        auto enter = [&] { if (inside.fetch_add(1) != 0) ++overlaps; };
        auto leave = [&] { inside.fetch_sub(1); };
        auto announce = [](void*) {};
        auto body = [&](unsigned seed) {
            for (int i = 0; i < 3000; ++i) {
                seed = seed * 1103515245 + 12345;
                // An announced waiter must be let in before the holder retakes.
                if ((seed >> 24) % 2) lock.lock(announce, nullptr);
                else lock.lock();
                enter();
                switch ((seed >> 16) % 4) {
                    case 0:  // nested: an inner release must keep the lock
                        lock_again(lock);
                        unlock_inner(lock);
                        break;
                    case 1:
                        leave();
                        lock.yield();
                        enter();
                        break;
                    case 2:
                        if ((seed >> 20) % 256 == 0) std::this_thread::sleep_for(2 * platform::HandoffLock::starvation_bound);
                        break;
                    default:
                        break;
                }
                leave();
                lock.unlock();
            }
            ++finished;
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t) threads.emplace_back(body, 7919u * (t + 1));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (finished < thread_count) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "lock stalled: %d of %d threads finished\n", finished.load(), thread_count);
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(overlaps, 0);
    }
}

}  // namespace
