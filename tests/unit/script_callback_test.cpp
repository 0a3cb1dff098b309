#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <lua.hpp>

#include "host/lua_gil.h"
#include "host/script_callback.h"

namespace {

int push_two_numbers(lua_State* coroutine, const void* context) {
    const int* numbers = static_cast<const int*>(context);
    lua_pushnumber(coroutine, numbers[0]);
    lua_pushnumber(coroutine, numbers[1]);
    return 2;
}

// A main state running `script`, published as lua_main_state the way start-up does.
class ScriptCallback : public ::testing::Test {
protected:
    lua_State* L = nullptr;

    void load(const char* script) {
        L = luaL_newstate();
        luaL_openlibs(L);
        ASSERT_EQ(luaL_dostring(L, script), 0);
        lua_gil_enter();
        lua_main_state = L;
        lua_gil_leave();
    }

    void TearDown() override {
        lua_gil_enter();
        lua_main_state = nullptr;
        lua_gil_leave();
        if (L) lua_close(L);
    }

    // Runs the callback on another thread, as a platform thread would, and
    // returns what it wrote to standard error.
    std::string call_from_other_thread(const char* name) {
        static const int numbers[2] = {7, 35};
        testing::internal::CaptureStderr();
        std::thread platform_thread([&] {
            int key_owner = 0;
            script_callback(&key_owner, name, push_two_numbers, numbers, "cb error : ");
        });
        platform_thread.join();
        return testing::internal::GetCapturedStderr();
    }

    std::string global_text(const char* name) {
        lua_getglobal(L, name);
        std::string text = lua_isnil(L, -1) ? "nil" : lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }

    int registry_size() {
        int count = 0;
        lua_pushnil(L);
        while (lua_next(L, LUA_REGISTRYINDEX)) {
            ++count;
            lua_pop(L, 1);
        }
        return count;
    }
};

TEST_F(ScriptCallback, RunsTheGlobalWithItsArguments) {
    load("function cb(a, b) result = a + b end");
    EXPECT_EQ(call_from_other_thread("cb"), "");
    EXPECT_EQ(global_text("result"), "42");
}

TEST_F(ScriptCallback, FailuresPrintOneLineAndLeaveTheStateAsItWas) {
    struct Case { const char* name; const char* stderr_text; };
    const Case cases[] = {
        {"undefined", "cb error : 'attempt to call a nil value'\n"},
        {"raises", "cb error : 'broken'\n"},
        {"raises_table", "cb error : '(error object is a table value)'\n"},
        {"yields", ""},
    };
    load("function raises() error('broken', 0) end "
         "function raises_table() error({}) end "
         "function yields(a) coroutine.yield(); after_yield = true end");
    lua_pushstring(L, "sentinel");  // a suspended host function's stack must survive
    const int registry_before = registry_size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call_from_other_thread(c.name), c.stderr_text);
        EXPECT_EQ(lua_gettop(L), 1);
        EXPECT_STREQ(lua_tostring(L, 1), "sentinel");
        EXPECT_EQ(registry_size(), registry_before);
    }
    EXPECT_EQ(global_text("after_yield"), "nil");
}

// A script that guards its globals raises on reading an undefined one; the
// lookup of the callback itself must fail like the callback would, with the
// callback's own error line, and later callbacks still run.
TEST_F(ScriptCallback, AGuardedGlobalThatIsMissingFailsOnlyThatCallback) {
    load("function cb(a, b) result = a + b end "
         "setmetatable(_G, {__index = function(_, name) "
         "  error(\"undeclared global '\" .. name .. \"'\", 2) end})");
    const int registry_before = registry_size();
    EXPECT_EQ(call_from_other_thread("OnConnect"), "cb error : 'undeclared global 'OnConnect''\n");
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_EQ(registry_size(), registry_before);
    EXPECT_EQ(call_from_other_thread("cb"), "");
    EXPECT_EQ(global_text("result"), "42");
}

TEST_F(ScriptCallback, DoesNothingAfterTheScriptHasEnded) {
    load("function cb() ran = true end");
    lua_gil_enter();
    lua_main_state = nullptr;
    lua_gil_leave();
    EXPECT_EQ(call_from_other_thread("cb"), "");
    EXPECT_EQ(global_text("ran"), "nil");
}

// The tray window procedure runs on the thread that already holds the lock.
TEST_F(ScriptCallback, RunsNestedOnTheThreadHoldingTheLock) {
    load("function cb(a, b) result = a * b end");
    lua_gil_enter();
    int key_owner = 0;
    static const int numbers[2] = {6, 7};
    script_callback(&key_owner, "cb", push_two_numbers, numbers, "cb error : ");
    lua_gil_leave();
    EXPECT_EQ(global_text("result"), "42");
}

}  // namespace
