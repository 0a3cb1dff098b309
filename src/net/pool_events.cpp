/*
 * Keeps a running event count, so an event that comes between a caller's count() and its
 * wait_after() shows as a changed number and ends the wait.
 */
#include "net/pool_events.h"

uint64_t PoolEvents::count() {
    platform::MutexLock guard(mutex_);
    return count_;
}

void PoolEvents::notify() {
    {
        platform::MutexLock guard(mutex_);
        ++count_;
    }
    changed_.notify_all();
}

void PoolEvents::wait_after(uint64_t seen, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    platform::MutexLock guard(mutex_);
    while (count_ == seen)
        if (!guard.wait_until(changed_, deadline)) return;
}
