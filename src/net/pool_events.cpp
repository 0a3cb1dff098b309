#include "net/pool_events.h"

// The count and the waiters are sequentially consistent: a notifier that
// finds nobody waiting counted before the waiter looked at the count.
void PoolEvents::notify() {
    ++count_;
    if (waiting_.load() == 0) return;
    // The waiter is either still to look at the count or asleep on changed_.
    { platform::MutexLock guard(mutex_); }
    changed_.notify_all();
}

void PoolEvents::wait_after(uint64_t seen, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ++waiting_;
    platform::MutexLock guard(mutex_);
    while (count_.load() == seen)
        if (!guard.wait_until(changed_, deadline)) break;
    // Still holding the mutex: a notifier that comes later skips it.
    --waiting_;
}
