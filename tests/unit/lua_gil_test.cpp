// without_lua_gil: the call runs with the lock free, and the caller has the
// lock back whether the call returns or throws.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/lua_gil.h"

namespace {

TEST(WithoutLuaGil, RunsTheCallWithTheLockFreeAndReturnsItsResult) {
    lua_gil_enter();
    std::future<void> other;
    const int result = without_lua_gil([&other] {
        other = std::async(std::launch::async, [] {
            lua_gil_enter();
            lua_gil_leave();
        });
        // Generous: only a lock that is still held keeps the other thread out.
        return other.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? 42 : -1;
    });
    lua_gil_leave();
    EXPECT_EQ(result, 42) << "another thread could not take the lock during the call";
}

// Threads count under the lock right after the call; were it not retaken on
// some path, increments would be lost (and ThreadSanitizer reports the race).
TEST(WithoutLuaGil, TakesTheLockBackWhenTheCallReturnsOrThrows) {
    const struct {
        const char* label;
        void (*call)();
        bool throws;
    } cases[] = {
        {"returns", [] { std::this_thread::yield(); }, false},
        {"throws", [] { throw std::runtime_error("blocking call failed"); }, true},
    };
    constexpr int thread_count = 4, rounds = 2000;
    for (const auto& c : cases) {
        long counter = 0;
        int caught = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < rounds; ++i) {
                    lua_gil_enter();
                    try {
                        without_lua_gil(c.call);
                    } catch (const std::runtime_error&) {
                        ++caught;
                    }
                    const long seen = counter;
                    std::this_thread::yield();
                    counter = seen + 1;
                    lua_gil_leave();
                }
            });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(counter, thread_count * rounds) << c.label;
        EXPECT_EQ(caught, c.throws ? thread_count * rounds : 0) << c.label;
    }
}

}  // namespace
