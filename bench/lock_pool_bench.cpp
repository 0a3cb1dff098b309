// Sixteen threads on the interpreter lock the way a hub's pool uses it: a
// short turn with the lock (the script's work on a request), then a wait
// outside it (a blocking call: the socket, the database), over and over.
// Prints turns per second and context switches per turn, for the lock and
// for a plain std::mutex as the baseline, in the same run. On a machine with
// fewer cores than threads the lock's hand-offs decide how much of the time
// anyone holds it.
//
//   lock_pool_bench            both, for a few seconds each
//   lock_pool_bench TURNS      the lock alone until TURNS turns are done (to be timed from outside)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync/handoff_lock.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int thread_count = 16;
constexpr auto turn = std::chrono::microseconds(20);
constexpr auto wait_outside = std::chrono::microseconds(100);
constexpr auto duration = std::chrono::seconds(3);

long context_switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

void work_for(Clock::duration length) {
    const auto end = Clock::now() + length;
    while (Clock::now() < end) {
    }
}

// Runs the pool until `most` turns are done or `stop` is set; the turns done.
template <class Lock>
long run_pool(Lock& lock, long most, std::atomic<bool>& stop, const std::function<void()>& meanwhile) {
    std::atomic<long> turns{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                lock.lock();
                work_for(turn);
                lock.unlock();
                if (turns.fetch_add(1, std::memory_order_relaxed) + 1 >= most) stop = true;
                std::this_thread::sleep_for(wait_outside);
            }
        });
    }
    meanwhile();
    for (auto& thread : threads) thread.join();
    return turns.load();
}

template <class Lock>
void measure(const char* name, Lock& lock) {
    std::atomic<bool> stop{false};
    const long switches_before = context_switches();
    const long turns = run_pool(lock, std::numeric_limits<long>::max(), stop, [&] {
        std::this_thread::sleep_for(duration);
        stop = true;
    });
    const double seconds = std::chrono::duration<double>(duration).count();
    const double total = double(turns);
    std::printf("%-24s turns/s %8.0f  lock busy %5.1f%%  context switches/turn %5.2f\n", name, total / seconds,
                100 * total * std::chrono::duration<double>(turn).count() / seconds,
                double(context_switches() - switches_before) / total);
}

}  // namespace

int main(int argc, char** argv) {
    platform::HandoffLock gil;
    if (argc > 1) {
        std::atomic<bool> stop{false};
        run_pool(gil, std::atol(argv[1]), stop, [] {});
        return 0;
    }
    measure("lua_gil", gil);
    std::mutex baseline;
    measure("std::mutex (baseline)", baseline);
}
