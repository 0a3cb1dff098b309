// create_thread, schedule_thread and sleep: script threads taking turns at lua_gil.
#include <cstdio>

#include "host/host_library.h"
#include "host/lua_gil.h"
#include "host/script_api.h"
#include "host/script_callback.h"
#include "host/thrd.h"

namespace {

// A script thread's start block. Its address is also the thread's key in the
// registry (the stored function, then the thread's coroutine), so it lives as
// long as the thread.
struct ScriptThread {
    thrd_handle_t queued = -1;  // signalled once the thread stands in line for lua_gil
};

void lua_thread(void* block) {
    auto* thread = static_cast<ScriptThread*>(block);
    script_thread_callback(thread, thread->queued);
    delete thread;
}

void set_anchor(lua_State* L, void* thread_key, int value_index) {
    lua_pushlightuserdata(L, thread_key);
    if (value_index) lua_pushvalue(L, value_index);
    else lua_pushnil(L);
    lua_settable(L, LUA_REGISTRYINDEX);
}

// Starts the thread and returns once it stands in line for lua_gil, so the
// creator's next release of the lock is sure to let it run.
bool start_lua_thread(ScriptThread* thread) {
    thread->queued = thrd_create_semaphore(0, 1);
    const thrd_handle_t queued = thread->queued;
    const bool started = thrd_create_thread(lua_thread, thread) >= 0;
    if (started) thrd_wait_semaphore(queued);
    thrd_delete_semaphore(queued);
    return started;
}

// The second argument, a stack size, is accepted and not applied (host/thrd.h).
int create_thread(lua_State* L) {
    auto* thread = new ScriptThread;
    set_anchor(L, thread, 1);
    if (start_lua_thread(thread)) return 0;
    std::fprintf(stderr, "thrd_create_thread failed\n");
    set_anchor(L, thread, 0);
    delete thread;
    lua_settop(L, 0);
    lua_pushnumber(L, -1);
    return 1;
}

int schedule_thread(lua_State*) {
    lua_gil_yield();
    return 0;
}

int thread_sleep(lua_State* L) {
    const int32_t seconds = arg_int(L, 1);
    without_lua_gil([seconds] { thrd_sleep(seconds); });
    return 0;
}

}  // namespace

const luaL_Reg sleep_functions[] = {
    {"sleep", thread_sleep},
    {nullptr, nullptr},
};

const luaL_Reg thread_functions[] = {
    {"schedule_thread", schedule_thread},
    {"create_thread", create_thread},
    {nullptr, nullptr},
};
