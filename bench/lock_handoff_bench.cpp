// Threads that release and at once retake a lock: how the turns are shared,
// how often the lock changes hands and the longest any thread waited to get it
// back, for the interpreter lock (through yield, as schedule_thread does, and
// through a plain release) and for a plain recursive mutex as the baseline.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/handoff_lock.h"
#include "platform/sync/thread_annotations.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Counts {
    std::vector<long> turns;
    long handoffs = 0;
    double worst_wait_ms = 0;
};

enum class Release { yield, plain };

void release_and_retake(platform::HandoffLock& lock, Release how) VOK_REQUIRES(lock) {
    if (how == Release::yield) return lock.yield();
    lock.unlock();
    lock.lock();
}
void release_and_retake(std::recursive_mutex& lock, Release) {
    lock.unlock();
    lock.lock();
}

template <class Lock>
Counts measure(Lock& lock, int thread_count, Release how, std::chrono::milliseconds duration) {
    Counts counts;
    counts.turns.assign(thread_count, 0);
    std::vector<Clock::duration> worst(thread_count, Clock::duration::zero());
    int last = -1;
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0}, holding{0};
    auto body = [&](int me) {
        ++ready;
        while (ready < thread_count) std::this_thread::yield();
        lock.lock();
        ++holding;
        while (!stop.load(std::memory_order_relaxed)) {
            // Counted once every thread has had the lock: whoever starts first
            // would otherwise count turns alone.
            if (holding == thread_count) {
                ++counts.turns[me];
                if (last != me) ++counts.handoffs;
                last = me;
            }
            const auto start = Clock::now();
            release_and_retake(lock, how);
            worst[me] = std::max(worst[me], Clock::now() - start);
        }
        lock.unlock();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) threads.emplace_back(body, t);
    std::this_thread::sleep_for(duration);
    stop = true;
    for (auto& thread : threads) thread.join();
    counts.worst_wait_ms = std::chrono::duration<double, std::milli>(*std::max_element(worst.begin(), worst.end())).count();
    return counts;
}

void report(const std::string& name, const Counts& c, double seconds) {
    double total = 0;
    for (long turns : c.turns) total += double(turns);
    std::string shares;
    for (long turns : c.turns) {
        char share[16];
        std::snprintf(share, sizeof share, "%s%.1f%%", shares.empty() ? "" : " / ", 100 * turns / total);
        shares += share;
    }
    std::printf("%-44s shares %-32s hand-offs/s %9.0f  worst wait %7.2f ms\n", name.c_str(), shares.c_str(),
                c.handoffs / seconds, c.worst_wait_ms);
}

}  // namespace

int main() {
    const auto duration = std::chrono::milliseconds(2000);
    const double seconds = duration.count() / 1000.0;
    struct Case {
        const char* name;
        int threads;
        Release how;
    };
    const Case cases[] = {
        {"lua_gil, 2 threads at yield", 2, Release::yield},
        {"lua_gil, 2 threads release and retake", 2, Release::plain},
        {"lua_gil, 4 threads release and retake", 4, Release::plain},
    };
    for (const Case& c : cases) {
        platform::HandoffLock gil;
        report(c.name, measure(gil, c.threads, c.how, duration), seconds);
    }
    std::recursive_mutex baseline;
    report("std::recursive_mutex, 2 threads (baseline)", measure(baseline, 2, Release::plain, duration), seconds);
}
