// without_lua_gil: the call runs with the lock free, and the caller has the
// lock back whether the call returns or throws.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "host/lua_gil.h"
#include "host/script_api.h"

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

// A Lua call from a thread without the lock stops the program instead of
// corrupting the interpreter: lua_gil_assert_held in every build, the argument
// readers and registration helpers in the sanitizer builds.
TEST(LuaGilDeathTest, ACallIntoLuaWithoutTheLockStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const message = "lua_gil is not held by the thread calling into Lua";
    EXPECT_DEATH(lua_gil_assert_held(), message);
    if (!lua_gil_checked) GTEST_SKIP() << "the helpers check the lock in the sanitizer builds only";
    lua_State* L = luaL_newstate();
    const struct {
        const char* label;
        void (*call)(lua_State* L);
    } calls[] = {
        {"arg_int", [](lua_State* L) { arg_int(L, 1); }},
        {"arg_text", [](lua_State* L) { arg_text(L, 1); }},
        {"arg_handle", [](lua_State* L) { arg_handle(L, 1); }},
        {"register_number", [](lua_State* L) { register_number(L, "N", 1); }},
        {"arg_int after letting go", [](lua_State* L) {
             lua_gil_enter();
             without_lua_gil([L] { arg_int(L, 1); });
         }},
    };
    for (const auto& c : calls) EXPECT_DEATH(c.call(L), message) << c.label;
    lua_gil_enter();
    EXPECT_EQ(arg_int(L, 1), 0);
    lua_gil_leave();
    lua_close(L);
}

