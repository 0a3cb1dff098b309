#include "host/script_callback.h"

#include <cstdio>

#include <lua.hpp>

#include "host/lua_gil.h"
#include "host/script_api.h"

namespace {

// A yield ends the callback as a return would; only a real error is reported,
// and its value is on top of the coroutine's stack.
void resume(lua_State* coroutine, int argument_count, const char* error_prefix) {
    const int status = lua_resume(coroutine, argument_count);
    if (status != 0 && status != LUA_YIELD) std::fprintf(stderr, "%s'%s'\n", error_prefix, error_text(coroutine, -1));
}

// Run under lua_pcall: a table with an __index function (a script that guards
// its globals) may raise on the lookup itself.
int push_global(lua_State* L) {
    lua_gettable(L, LUA_GLOBALSINDEX);
    return 1;
}

int push_registered(lua_State* L) {
    lua_gettable(L, LUA_REGISTRYINDEX);
    return 1;
}

// Leaves the value of `key` (looked up by `lookup`) on the coroutine's stack;
// a failed lookup is reported like a failed callback and leaves nothing.
bool push_callback(lua_State* coroutine, lua_CFunction lookup, const char* error_prefix) {
    lua_pushcfunction(coroutine, lookup);
    lua_insert(coroutine, -2);
    if (lua_pcall(coroutine, 1, 1, 0) == 0) return true;
    std::fprintf(stderr, "%s'%s'\n", error_prefix, error_text(coroutine, -1));
    return false;
}

void remove_anchor(lua_State* M, const void* key) {
    lua_pushlightuserdata(M, const_cast<void*>(key));
    lua_pushnil(M);
    lua_settable(M, LUA_REGISTRYINDEX);
}

}  // namespace

void script_callback(const void* key, const char* function_name,
                     PushCallbackArgs push_args, const void* context,
                     const char* error_prefix) {
    lua_gil_enter();
    lua_State* M = lua_main_state;
    if (M) {
        lua_pushlightuserdata(M, const_cast<void*>(key));
        lua_State* coroutine = lua_newthread(M);
        lua_settable(M, LUA_REGISTRYINDEX);
        lua_pushstring(coroutine, function_name);
        if (push_callback(coroutine, push_global, error_prefix)) {
            const int argument_count = push_args ? push_args(coroutine, context) : 0;
            resume(coroutine, argument_count, error_prefix);
        }
        remove_anchor(M, key);
    }
    lua_gil_leave();
}

void script_thread_callback(void* thread_key, intptr_t queued) {
    lua_gil_enter_announced(queued);
    lua_State* M = lua_main_state;
    if (M) {
        lua_pushlightuserdata(M, thread_key);
        lua_State* coroutine = lua_newthread(M);
        const char* error_prefix = "lua_thread error : ";
        lua_pushlightuserdata(coroutine, thread_key);
        const bool found = push_callback(coroutine, push_registered, error_prefix);
        lua_settable(M, LUA_REGISTRYINDEX);  // the coroutine now anchors in the function's place
        if (found) resume(coroutine, 0, error_prefix);
        remove_anchor(M, thread_key);
    }
    lua_gil_leave();
}
