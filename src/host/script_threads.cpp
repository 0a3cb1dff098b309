// create_thread, schedule_thread and sleep: script threads taking turns at lua_gil.
#include <cstdio>
#include <cstdlib>

#include "host/host_register.h"
#include "host/lua_gil.h"
#include "host/script_api.h"
#include "host/script_callback.h"
#include "host/thrd.h"

namespace {

constexpr size_t thread_key_size = 128;
constexpr int32_t default_stack_size = 65536;

void lua_thread(void* thread_key) {
    script_thread_callback(thread_key);
    std::free(thread_key);
}

void set_anchor(lua_State* L, void* thread_key, int value_index) {
    lua_pushlightuserdata(L, thread_key);
    if (value_index) lua_pushvalue(L, value_index);
    else lua_pushnil(L);
    lua_settable(L, LUA_REGISTRYINDEX);
}

int create_thread(lua_State* L) {
    int32_t stack_size = arg_int(L, 2);
    if (stack_size <= 0) stack_size = default_stack_size;
    void* thread_key = std::malloc(thread_key_size);
    set_anchor(L, thread_key, 1);
    thrd_handle_t handle;
    if (thrd_create_thread(&handle, lua_thread, thread_key, stack_size) >= 0) return 0;
    std::fprintf(stderr, "thrd_create_thread failed\n");
    set_anchor(L, thread_key, 0);
    std::free(thread_key);
    lua_settop(L, 0);
    lua_pushnumber(L, -1);
    return 1;
}

int schedule_thread(lua_State*) {
    lua_gil_leave();
    lua_gil_enter();
    return 0;
}

int sleep(lua_State* L) {
    const int32_t seconds = arg_int(L, 1);
    lua_gil_leave();
    thrd_sleep(seconds);
    lua_gil_enter();
    return 0;
}

}  // namespace

void register_sleep(lua_State* L) { register_function(L, "sleep", sleep); }

void register_thread_functions(lua_State* L) {
    register_function(L, "schedule_thread", schedule_thread);
    register_function(L, "create_thread", create_thread);
}
