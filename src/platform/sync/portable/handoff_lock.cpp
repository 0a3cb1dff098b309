#include "platform/sync/handoff_lock.h"

#include <algorithm>

#include "platform/sync/portable/address_wait.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long the watching waiter watches before it sleeps: the holder often lets
// go within microseconds, and waking a sleeping thread costs far more than that.
constexpr auto watch_time = std::chrono::microseconds(20);
// How long a waiter past the starvation bound watches: the next release owes
// it the lock, and handing the lock to a thread that sleeps leaves it idle
// until the thread has woken.
constexpr auto owed_watch_time = std::chrono::microseconds(200);

// A waiter's state, which is also the word it sleeps on (address_wait.h).
enum : int { waiting, woken_to_watch, granted };

// Tells the processor this is a wait loop, sparing the sibling hardware thread.
inline void relax_cpu() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

struct HandoffLock::Waiter {
    explicit Waiter(std::thread::id thread) : thread(thread) {}
    const std::thread::id thread;
    const Clock::time_point since = Clock::now();
    uint64_t ticket = 0;     // the order of arrival; this and the rest guarded by mutex_
    bool announced = false;  // it told others it stands in line
    bool strict = false;     // it takes the lock only when handed it
    bool asleep = false;
    std::atomic<bool> running{false};  // it watches the lock now, on a CPU
    bool woken_for_turn = false;       // woken, past the bound, to watch for the lock it is owed
    std::atomic<int> state{waiting};
};

namespace {
// The newest ticket in line when this thread last let go of `lock` while
// others waited: those of them that announced themselves get the lock before
// this one has it back.
struct ReleaseMark {
    const HandoffLock* lock;
    uint64_t ticket;
};
thread_local ReleaseMark release_mark{nullptr, 0};
}  // namespace

void HandoffLock::lock() { lock(nullptr, nullptr); }

void HandoffLock::lock(void (*queued)(void* context), void* context) {
    const auto me = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == me)
        ++depth_;
    else if (!may_barge() || !try_take(me))
        return wait_in_line(me, queued, context);
    if (queued) queued(context);
}

// A thread may take a free lock ahead of the waiting ones, except announced
// ones that were already waiting when it last let go: a release followed at
// once by a retake (a short sleep) still lets them in.
bool HandoffLock::may_barge() const {
    return release_mark.lock != this || announced_waiting_.load(std::memory_order_relaxed) == 0;
}

bool HandoffLock::waits_for_earlier_waiters() const {
    if (release_mark.lock != this) return false;
    return std::any_of(waiters_.begin(), waiters_.end(),
                       [](const Waiter* w) { return w->announced && w->ticket <= release_mark.ticket; });
}

// Only the caller ever stores its own id, or (handing over) stores it before
// waking the caller; so the caller reads its own state right.
bool HandoffLock::held_by_caller() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool HandoffLock::owes_a_waiter() const {
    if (waiting_.load(std::memory_order_relaxed) == 0) return false;
    if (announced_waiting_.load(std::memory_order_relaxed) > 0) return true;
    const Clock::time_point since{Clock::duration(front_since_.load(std::memory_order_relaxed))};
    return Clock::now() - since > starvation_bound;
}

void HandoffLock::unlock() {
    if (--depth_ > 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    std::atomic<int>* to_wake;
    if (waiting_.load() == 0) {
        release_mark.lock = nullptr;
        held_.store(0);
        // A thread that stood in line meanwhile may have found the lock still held.
        if (waiting_.load() == 0) return;
        platform::MutexLock guard(mutex_);
        to_wake = turn_of_front() == Turn::hand_over ? take_back_and_hand_over() : wake_watcher();
    } else {
        platform::MutexLock guard(mutex_);
        release_mark = {this, tickets_};
        if (turn_of_front() == Turn::hand_over) {
            to_wake = hand_to_front();
        } else {
            held_.store(0);
            to_wake = wake_watcher();
        }
    }
    if (to_wake) address_wake_one(*to_wake);
}

void HandoffLock::yield() {
    if (depth_ > 1 || waiting_.load() == 0) return;
    Waiter waiter(std::this_thread::get_id());
    waiter.strict = true;
    std::atomic<int>* to_wake;
    {
        platform::MutexLock guard(mutex_);
        // In line before the hand-off: the next owner may yield at once, and
        // must find this thread waiting.
        enqueue(waiter);
        to_wake = hand_to_front();
    }
    if (to_wake) address_wake_one(*to_wake);
    wait_for_turn(waiter, true);
}

bool HandoffLock::try_take(std::thread::id me) {
    int free = 0;
    if (!held_.compare_exchange_strong(free, 1)) return false;
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

void HandoffLock::wait_in_line(std::thread::id me, void (*queued)(void* context), void* context) {
    Waiter waiter(me);
    bool watching;
    {
        platform::MutexLock guard(mutex_);
        waiter.announced = queued != nullptr;
        waiter.strict = waits_for_earlier_waiters();
        // Of the waiters that may take a free lock the longest waiting one
        // watches, the others sleep; a strict waiter watches for the hand-off.
        const bool first = std::none_of(waiters_.begin(), waiters_.end(), [](const Waiter* w) { return !w->strict; });
        enqueue(waiter);
        if (queued) queued(context);
        // The holder may have let go since the first try, before it could see us in line.
        if (!waiter.strict && try_take(me)) return remove(waiter);
        watching = waiter.strict || (first && !watcher_);
        if (!waiter.strict && watching) {
            watcher_ = &waiter;
        } else if (!watching) {
            waiter.asleep = true;
        }
    }
    wait_for_turn(waiter, watching);
}

void HandoffLock::wait_for_turn(Waiter& waiter, bool watching) {
    for (;;) {
        if (watching && (watch(waiter) || !stop_watching(waiter))) return;
        int state;
        while ((state = waiter.state.load(std::memory_order_acquire)) == waiting) address_wait(waiter.state, waiting);
        if (state == granted) return;
        watching = true;
    }
}

// The watcher takes the lock as soon as it is free; a strict waiter only
// watches for the hand-off. Either gives up after watch_time.
bool HandoffLock::watch(Waiter& waiter) {
    waiter.running.store(true, std::memory_order_relaxed);
    const auto now = Clock::now();
    const auto deadline = now + (now - waiter.since > starvation_bound ? owed_watch_time : watch_time);
    for (unsigned i = 1;; ++i) {
        if (waiter.state.load(std::memory_order_acquire) == granted) return true;
        if (!waiter.strict && held_.load(std::memory_order_relaxed) == 0 && try_take(waiter.thread)) {
            take_over_from(waiter);
            return true;
        }
        if (i % 64 == 0 && Clock::now() > deadline) return false;
        relax_cpu();
    }
}

// The watcher has taken the lock. The longest sleeping waiter takes over the
// watch and has the whole turn to wake up: without it, threads that just
// arrived would watch and take every free lock while the longest waiters sleep
// until the starvation bound.
void HandoffLock::take_over_from(Waiter& watcher) {
    std::atomic<int>* to_wake;
    {
        platform::MutexLock guard(mutex_);
        remove(watcher);
        to_wake = wake_watcher();
    }
    if (to_wake) address_wake_one(*to_wake);
}

// Gives up watching and marks the waiter asleep; false when the lock came to
// it meanwhile and it need not sleep.
bool HandoffLock::stop_watching(Waiter& waiter) {
    platform::MutexLock guard(mutex_);
    if (waiter.state.load(std::memory_order_acquire) == granted) return false;
    if (watcher_ == &waiter) {
        watcher_ = nullptr;
        if (try_take(waiter.thread)) {
            remove(waiter);
            return false;
        }
    }
    waiter.state.store(waiting, std::memory_order_relaxed);
    waiter.asleep = true;
    waiter.running.store(false, std::memory_order_relaxed);
    return true;
}

// The helpers below run with mutex_ held.

void HandoffLock::enqueue(Waiter& waiter) {
    waiter.ticket = ++tickets_;
    if (waiter.announced) announced_waiting_.fetch_add(1, std::memory_order_relaxed);
    waiters_.push_back(&waiter);
    waiting_.fetch_add(1);
    note_front();
}

void HandoffLock::remove(Waiter& waiter) {
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
    if (waiter.announced) announced_waiting_.fetch_sub(1, std::memory_order_relaxed);
    waiting_.fetch_sub(1);
    if (watcher_ == &waiter) watcher_ = nullptr;
    note_front();
}

void HandoffLock::note_front() {
    Clock::time_point since = Clock::time_point::max();
    if (!waiters_.empty()) since = waiters_.front()->strict ? Clock::time_point() : waiters_.front()->since;
    front_since_.store(since.time_since_epoch().count(), std::memory_order_relaxed);
}

// What a full release owes the longest waiter. A strict one (it yielded, or
// lets announced waiters go first) gets the lock straight from the releasing
// thread, with no gap for others to barge; so does one past the starvation
// bound while it runs (watches the lock), or once it has gone back to sleep
// after being woken for its turn. One past the bound that sleeps is woken
// instead, and the lock goes free meanwhile for a thread that is running, as
// it does while the woken one waits for the kernel to run it: handing the
// lock to a thread that is not running leaves the lock idle until it runs.
HandoffLock::Turn HandoffLock::turn_of_front() {
    if (waiters_.empty()) return Turn::free;
    Waiter& front = *waiters_.front();
    if (front.strict) return Turn::hand_over;
    if (Clock::now() - front.since <= starvation_bound) return Turn::free;
    if (front.running.load(std::memory_order_relaxed)) return Turn::hand_over;
    if (!front.asleep) return Turn::free;  // woken, not yet running
    if (front.woken_for_turn) return Turn::hand_over;
    front.woken_for_turn = true;  // wake_watcher wakes it: it is the first that may take a free lock
    return Turn::free;
}

// The lock was let go before a waiter that must be handed it stood in line:
// takes the lock back for it, unless another thread has it, whose release
// will see the waiter.
std::atomic<int>* HandoffLock::take_back_and_hand_over() {
    int free = 0;
    return held_.compare_exchange_strong(free, 1) ? hand_to_front() : nullptr;
}

// Makes the longest waiter the owner; returns its word when it sleeps
// and must be woken.
std::atomic<int>* HandoffLock::hand_to_front() {
    Waiter* next = waiters_.front();
    remove(*next);
    owner_.store(next->thread, std::memory_order_relaxed);
    depth_ = 1;
    const bool asleep = next->asleep;
    next->state.store(granted, std::memory_order_release);
    return asleep ? &next->state : nullptr;
}

// With nobody watching, the longest sleeping waiter that may take a free
// lock becomes the watcher; returns its word to wake.
std::atomic<int>* HandoffLock::wake_watcher() {
    if (watcher_) return nullptr;
    const auto next = std::find_if(waiters_.begin(), waiters_.end(), [](const Waiter* w) { return !w->strict; });
    if (next == waiters_.end()) return nullptr;
    watcher_ = *next;
    watcher_->asleep = false;
    watcher_->state.store(woken_to_watch, std::memory_order_relaxed);
    return &watcher_->state;
}

}  // namespace platform
