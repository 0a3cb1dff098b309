/*
 * Checks the counting semaphore that scripts reach through integer handles: the counts it accepts,
 * its refusal to pass the maximum, its answers to dead handles, and how waits, signals and
 * deletion meet across threads. Creation gives a negative handle when refused; the other calls
 * give 0 or -1.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/thrd.h"

TEST(Semaphore, RefusesCountsOutsideZeroToMaximum) {
    struct Case { int32_t initial, maximum; bool created; };
    // With a maximum of 1 the initial counts 0 and 1 are the ends of the allowed range, and -1 and
    // 2 lie just outside it. A negative maximum leaves no valid initial count.
    const Case cases[] = {{0, 1, true}, {1, 1, true}, {1, 0, false}, {2, 1, false},
                          {-1, 1, false}, {0, -5, false}};
    for (const Case& c : cases) {
        const thrd_handle_t s = thrd_create_semaphore(c.initial, c.maximum);
        EXPECT_EQ(s >= 0, c.created) << c.initial << "," << c.maximum;
        if (s >= 0) thrd_delete_semaphore(s);
    }
}

TEST(Semaphore, CountNeverPassesTheMaximum) {
    const thrd_handle_t s = thrd_create_semaphore(0, 2);
    EXPECT_EQ(thrd_signal_semaphore(s), 0);
    EXPECT_EQ(thrd_signal_semaphore(s), 0);
    // The count is already 2 of 2. The refused signal must leave it there, and once the two waits
    // have taken it to 0 a signal succeeds again.
    EXPECT_EQ(thrd_signal_semaphore(s), -1);
    EXPECT_EQ(thrd_wait_semaphore(s), 0);
    EXPECT_EQ(thrd_wait_semaphore(s), 0);
    EXPECT_EQ(thrd_signal_semaphore(s), 0);
    EXPECT_EQ(thrd_wait_semaphore(s), 0);
    thrd_delete_semaphore(s);
}

TEST(Semaphore, BadHandlesDoNothing) {
    const thrd_handle_t s = thrd_create_semaphore(1, 1);
    ASSERT_EQ(thrd_delete_semaphore(s), 0);
    // The semaphore was created with a count of 1, so a deleted handle that still worked would let
    // the wait return 0.
    for (thrd_handle_t bad : {thrd_handle_t{0}, thrd_handle_t{-1}, s, s + 1}) {
        EXPECT_EQ(thrd_wait_semaphore(bad), -1);
        EXPECT_EQ(thrd_signal_semaphore(bad), -1);
        EXPECT_EQ(thrd_delete_semaphore(bad), -1);
    }
    const thrd_handle_t fresh = thrd_create_semaphore(0, 1);
    EXPECT_NE(fresh, s) << "a deleted handle must not name a new semaphore";
    thrd_delete_semaphore(fresh);
}

TEST(Semaphore, WaitBlocksUntilSignalled) {
    const thrd_handle_t s = thrd_create_semaphore(0, 1);
    std::atomic<bool> woke{false};
    std::thread waiter([&] { EXPECT_EQ(thrd_wait_semaphore(s), 0); woke = true; });
    // Time for the waiter to block. A late start cannot fail the test, since woke stays false
    // until the signal either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke);
    thrd_signal_semaphore(s);
    waiter.join();
    EXPECT_TRUE(woke);
    thrd_delete_semaphore(s);
}

TEST(Semaphore, DeleteReleasesWaiters) {
    const thrd_handle_t s = thrd_create_semaphore(0, 1);
    std::thread waiter([&] { EXPECT_EQ(thrd_wait_semaphore(s), -1); });
    // Meant to let the waiter fall asleep first; if it starts later it meets a deleted handle,
    // which also answers -1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(thrd_delete_semaphore(s), 0);
    waiter.join();
}

// Waiters that sleep while others signal: a lost wake-up leaves a waiter
// asleep with the count given (the test hangs), a count taken twice lets the
// waiters finish before every signal is in.
TEST(Semaphore, EverySignalLetsExactlyOneWaitThrough) {
    constexpr int threads = 4, rounds = 20000;
    // Four waiters and four signallers share a maximum of 3, so a signaller can find the count
    // full and has to retry.
    const thrd_handle_t s = thrd_create_semaphore(0, 3);
    std::atomic<int> signalled{0}, taken{0};
    std::vector<std::thread> all;
    for (int t = 0; t < threads; ++t) {
        all.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                ASSERT_EQ(thrd_wait_semaphore(s), 0);
                // A signaller raises signalled before it signals, so every honest pass is already
                // counted there. taken_now can exceed it only if one signal let two waits through.
                const int taken_now = ++taken;  // before the signals are read
                EXPECT_LE(taken_now, signalled.load());
            }
        });
        all.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                ++signalled;
                while (thrd_signal_semaphore(s) != 0) std::this_thread::yield();  // at the maximum
            }
        });
    }
    for (auto& thread : all) thread.join();
    EXPECT_EQ(taken.load(), threads * rounds);
    // After 80000 signals and 80000 waits nothing is left over; a count still at 3 would refuse
    // this signal.
    EXPECT_EQ(thrd_signal_semaphore(s), 0) << "the count ends at zero";
    EXPECT_EQ(thrd_wait_semaphore(s), 0);
    thrd_delete_semaphore(s);
}
