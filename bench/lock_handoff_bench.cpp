// Two threads that release and at once retake a lock, as script threads do at
// schedule_thread: how the turns are shared and how often the lock changes hands,
// for the interpreter lock and for a plain recursive mutex as the baseline.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/handoff_lock.h"

namespace {

struct Counts {
    long turns[2] = {0, 0};
    long handoffs = 0;
};

// How each lock lets a waiter in: ours yields, a plain mutex can only unlock and relock.
void release_and_retake(HandoffLock& lock) { lock.yield(); }
void release_and_retake(std::recursive_mutex& lock) {
    lock.unlock();
    lock.lock();
}

template <class Lock>
Counts measure(Lock& lock, std::chrono::milliseconds duration) {
    Counts counts;
    int last = -1;
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    auto body = [&](int me) {
        ++ready;
        while (ready < 2) std::this_thread::yield();
        lock.lock();
        while (!stop.load(std::memory_order_relaxed)) {
            ++counts.turns[me];
            if (last != me) ++counts.handoffs;
            last = me;
            release_and_retake(lock);
        }
        lock.unlock();
    };
    std::thread first(body, 0), second(body, 1);
    std::this_thread::sleep_for(duration);
    stop = true;
    first.join();
    second.join();
    return counts;
}

void report(const char* name, const Counts& c, double seconds) {
    const double total = double(c.turns[0] + c.turns[1]);
    std::printf("%-22s turns %9ld / %9ld  shares %5.1f%% / %5.1f%%  hand-offs/s %10.0f\n", name,
                c.turns[0], c.turns[1], 100 * c.turns[0] / total, 100 * c.turns[1] / total,
                c.handoffs / seconds);
}

}  // namespace

int main() {
    const auto duration = std::chrono::milliseconds(2000);
    const double seconds = duration.count() / 1000.0;
    HandoffLock gil;
    std::recursive_mutex baseline;
    const Counts ours = measure(gil, duration);
    const Counts plain = measure(baseline, duration);
    report("lua_gil (hand-off)", ours, seconds);
    report("std::recursive_mutex", plain, seconds);
    std::printf("hand-off ratio lua_gil / recursive_mutex: %.2f\n",
                plain.handoffs ? double(ours.handoffs) / plain.handoffs : 0.0);
}
