#include "platform/handoff_lock.h"

#include <chrono>

namespace {

// Tells the processor this is a wait loop, sparing the sibling hardware thread.
inline void relax_cpu() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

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
    if (waiters_.size() == 1) {
        guard.unlock();
        if (spin_until_granted(waiter)) return;
        guard.lock();
    }
    waiter.sleeping = true;
    waiter.wakeup.wait(guard, [&] { return waiter.granted.load(std::memory_order_acquire); });
}

// The first in line watches for the hand-off a short while before sleeping:
// the holder often lets go within microseconds, and waking a sleeping thread
// costs far more than that.
bool HandoffLock::spin_until_granted(const Waiter& waiter) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    for (unsigned i = 1;; ++i) {
        if (waiter.granted.load(std::memory_order_acquire)) return true;
        if (i % 64 == 0 && std::chrono::steady_clock::now() > deadline) return false;
        relax_cpu();
    }
}

// Called with mutex_ held and at least one waiter.
void HandoffLock::hand_to_next_waiter() {
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    owner_ = next->thread;
    depth_ = 1;
    // A waiter that is not asleep may return, ending its frame, as soon as it
    // sees `granted`; one that is asleep needs mutex_ to return, held here.
    const bool asleep = next->sleeping;
    next->granted.store(true, std::memory_order_release);
    if (asleep) next->wakeup.notify_one();
}
