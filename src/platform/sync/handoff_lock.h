#pragma once
// A re-entrant lock for many threads taking turns at one interpreter.
//
// - A thread that finds the lock free takes it at once, with one
//   compare-and-swap, even ahead of threads already waiting: the lock never
//   stays idle while a sleeping waiter wakes up.
// - Of the waiting threads at most one, the longest waiting, watches the lock
//   for a short while; the others sleep, each on its own futex. When nobody
//   watches, the next sleeper is woken to watch (by a release, or by the
//   watcher as it takes the lock), after the lock's own mutex is let go.
// - No waiter starves: once the longest waiter has waited more than
//   `starvation_bound`, every full release while it runs (watches the lock)
//   hands the lock straight to it. One that sleeps is woken to watch, and
//   the lock goes free for threads that run until the woken one runs (the
//   lock never sits idle while the kernel wakes a sleeper); should it sleep
//   again before a release, the next release hands it the lock asleep.
// - yield() is strict: every thread already waiting runs before the caller
//   gets the lock back. So is a plain release towards announced waiters
//   (see lock(queued, context)).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <thread>

#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace platform {

class VOK_CAPABILITY("mutex") HandoffLock {
public:
    static constexpr std::chrono::microseconds starvation_bound{1000};

    void lock() VOK_ACQUIRE();
    // As lock(), calling queued(context) as soon as the caller holds the lock
    // or stands in line for it. A thread waiting this way when the holder lets
    // go gets the lock before the holder has it back.
    void lock(void (*queued)(void* context), void* context) VOK_ACQUIRE();
    void unlock() VOK_RELEASE();
    // Releases one level and takes it back; a full release first lets every
    // thread already waiting have its turn.
    void yield() VOK_REQUIRES(this);
    // True when the calling thread holds the lock.
    bool held_by_caller() const;
    // True when a full release now would owe the lock to a waiter: one past
    // the starvation bound, one that takes it only when handed it, or one
    // that announced itself. A holder that could go on without letting go
    // (its next bytes have arrived, say) lets go when this is true.
    bool owes_a_waiter() const;

private:
    struct Waiter;
    bool may_barge() const;
    bool waits_for_earlier_waiters() const VOK_REQUIRES(mutex_);
    bool try_take(std::thread::id me);
    void wait_in_line(std::thread::id me, void (*queued)(void* context), void* context);
    void wait_for_turn(Waiter& waiter, bool watching);
    bool watch(Waiter& waiter);
    void take_over_from(Waiter& watcher);
    bool stop_watching(Waiter& waiter);
    void enqueue(Waiter& waiter) VOK_REQUIRES(mutex_);
    void remove(Waiter& waiter) VOK_REQUIRES(mutex_);
    enum class Turn { free, hand_over };
    Turn turn_of_front() VOK_REQUIRES(mutex_);
    std::atomic<int>* take_back_and_hand_over() VOK_REQUIRES(mutex_);
    std::atomic<int>* hand_to_front() VOK_REQUIRES(mutex_);
    std::atomic<int>* wake_watcher() VOK_REQUIRES(mutex_);

    std::atomic<int> held_{0};
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0;                // touched only by the owner
    std::atomic<unsigned> waiting_{0};  // the length of waiters_, read without mutex_
    // When the longest waiter began to wait (steady clock ticks), read without
    // mutex_; the clock's epoch for a strict one, the latest time with none.
    std::atomic<std::chrono::steady_clock::rep> front_since_{std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
    void note_front() VOK_REQUIRES(mutex_);
    platform::Mutex mutex_;             // also guards the waiters' flags
    std::deque<Waiter*> waiters_ VOK_GUARDED_BY(mutex_);  // longest waiting first
    uint64_t tickets_ VOK_GUARDED_BY(mutex_) = 0;         // the last ticket given to a waiter
    std::atomic<unsigned> announced_waiting_{0};          // how many in waiters_ announced themselves
    Waiter* watcher_ VOK_GUARDED_BY(mutex_) = nullptr;    // the one waiter that is awake to take a free lock
};

}  // namespace platform
