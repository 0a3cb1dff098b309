#pragma once
// A re-entrant lock whose full release hands ownership straight to the thread
// that has waited longest, so a thread that releases and at once retakes the
// lock cannot starve the others.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class HandoffLock {
public:
    void lock();
    // As lock(), calling queued(context) as soon as the caller holds the lock
    // or stands in line for it, so a full release is sure to reach it.
    void lock(void (*queued)(void* context), void* context);
    void unlock();
    // Releases one level and takes it back; a full release first lets every
    // thread already waiting have its turn, with no gap for newcomers.
    void yield();

private:
    void hand_to_next_waiter();
    struct Waiter;
    static bool spin_until_granted(const Waiter& waiter);
    void wait_in_line(std::unique_lock<std::mutex>& guard, void (*queued)(void* context),
                      void* context);
    struct Waiter {
        std::thread::id thread;
        std::condition_variable wakeup;
        std::atomic<bool> granted{false};
        bool sleeping = false;  // guarded by mutex_
    };
    std::mutex mutex_;
    std::thread::id owner_;
    unsigned depth_ = 0;
    std::deque<Waiter*> waiters_;
};
