// create_thread, schedule_thread and sleep: script threads taking turns at lua_gil.
#include <cstdio>
#include <cstdlib>

#include "host/host_library.h"
#include "host/lua_gil.h"
#include "host/script_api.h"
#include "host/script_callback.h"
#include "host/thrd.h"

namespace {

constexpr size_t thread_key_size = 128;
constexpr int32_t default_stack_size = 65536;

struct ThreadStart {
    void* thread_key;
    thrd_handle_t queued;
};

void lua_thread(void* start_block) {
    const ThreadStart start = *static_cast<ThreadStart*>(start_block);
    delete static_cast<ThreadStart*>(start_block);
    script_thread_callback(start.thread_key, start.queued);
    std::free(start.thread_key);
}

void set_anchor(lua_State* L, void* thread_key, int value_index) {
    lua_pushlightuserdata(L, thread_key);
    if (value_index) lua_pushvalue(L, value_index);
    else lua_pushnil(L);
    lua_settable(L, LUA_REGISTRYINDEX);
}

// Starts the thread and returns once it stands in line for lua_gil, so the
// creator's next release of the lock is sure to let it run.
bool start_lua_thread(void* thread_key, int32_t stack_size) {
    const thrd_handle_t queued = thrd_create_semaphore(0, 1);
    auto* start = new ThreadStart{thread_key, queued};
    thrd_handle_t handle;
    const bool started = thrd_create_thread(&handle, lua_thread, start, stack_size) >= 0;
    if (started) thrd_wait_semaphore(queued);
    else delete start;
    thrd_delete_semaphore(queued);
    return started;
}

int create_thread(lua_State* L) {
    int32_t stack_size = arg_int(L, 2);
    if (stack_size <= 0) stack_size = default_stack_size;
    void* thread_key = std::malloc(thread_key_size);
    set_anchor(L, thread_key, 1);
    if (start_lua_thread(thread_key, stack_size)) return 0;
    std::fprintf(stderr, "thrd_create_thread failed\n");
    set_anchor(L, thread_key, 0);
    std::free(thread_key);
    lua_settop(L, 0);
    lua_pushnumber(L, -1);
    return 1;
}

int schedule_thread(lua_State*) {
    lua_gil_yield();
    return 0;
}

int sleep(lua_State* L) {
    const int32_t seconds = arg_int(L, 1);
    without_lua_gil([seconds] { thrd_sleep(seconds); });
    return 0;
}

}  // namespace

const luaL_Reg sleep_functions[] = {
    {"sleep", sleep},
    {nullptr, nullptr},
};

const luaL_Reg thread_functions[] = {
    {"schedule_thread", schedule_thread},
    {"create_thread", create_thread},
    {nullptr, nullptr},
};
