#include "platform/handoff_lock.h"

void HandoffLock::lock() { lock(nullptr, nullptr); }

void HandoffLock::lock(void (*queued)(void* context), void* context) {
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(mutex_);
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        if (queued) queued(context);
        return;
    }
    if (depth_ == 0 && waiters_.empty()) {
        owner_ = me;
        depth_ = 1;
        if (queued) queued(context);
        return;
    }
    wait_in_line(guard, queued, context);
}

void HandoffLock::unlock() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (--depth_ > 0) return;
    if (waiters_.empty()) {
        owner_ = std::thread::id();
        return;
    }
    hand_to_next_waiter();
}

void HandoffLock::yield() {
    std::unique_lock<std::mutex> guard(mutex_);
    if (depth_ > 1 || waiters_.empty()) return;
    hand_to_next_waiter();
    wait_in_line(guard, nullptr, nullptr);
}

void HandoffLock::wait_in_line(std::unique_lock<std::mutex>& guard,
                               void (*queued)(void* context), void* context) {
    Waiter waiter;
    waiter.thread = std::this_thread::get_id();
    waiters_.push_back(&waiter);
    if (queued) queued(context);
    waiter.wakeup.wait(guard, [&] { return waiter.granted; });
}

// Called with mutex_ held and at least one waiter.
void HandoffLock::hand_to_next_waiter() {
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    owner_ = next->thread;
    depth_ = 1;
    next->granted = true;
    // Notified under the mutex: the waiter's frame lives until it sees `granted`.
    next->wakeup.notify_one();
}
