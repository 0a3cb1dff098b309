#include "host/script_callback.h"

#include <cstdio>

extern "C" {
#include <lua.h>
}

#include "host/lua_gil.h"
#include "host/script_api.h"

namespace {

// A yield ends the callback as a return would; only a real error is reported,
// and its value is on top of the coroutine's stack.
void resume(lua_State* coroutine, int argument_count, const char* error_format) {
    const int status = lua_resume(coroutine, argument_count);
    if (status != 0 && status != LUA_YIELD) std::fprintf(stderr, error_format, error_text(coroutine, -1));
}

void remove_anchor(lua_State* M, const void* key) {
    lua_pushlightuserdata(M, const_cast<void*>(key));
    lua_pushnil(M);
    lua_settable(M, LUA_REGISTRYINDEX);
}

}  // namespace

void script_callback(const void* key, const char* function_name,
                     push_callback_args push_args, const void* context,
                     const char* error_format) {
    lua_gil_enter();
    lua_State* M = lua_main_state;
    if (M) {
        lua_pushlightuserdata(M, const_cast<void*>(key));
        lua_State* coroutine = lua_newthread(M);
        lua_settable(M, LUA_REGISTRYINDEX);
        lua_pushstring(coroutine, function_name);
        lua_gettable(coroutine, LUA_GLOBALSINDEX);
        const int argument_count = push_args ? push_args(coroutine, context) : 0;
        resume(coroutine, argument_count, error_format);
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
        lua_pushlightuserdata(coroutine, thread_key);
        lua_gettable(coroutine, LUA_REGISTRYINDEX);
        lua_settable(M, LUA_REGISTRYINDEX);
        resume(coroutine, 0, "lua_thread error : '%s'\n");
        remove_anchor(M, thread_key);
    }
    lua_gil_leave();
}
