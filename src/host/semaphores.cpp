// SemaCreate, SemaDelete, SemaWait, SemaSignal: counting semaphores for scripts.
#include "host/host_library.h"
#include "host/lua_gil.h"
#include "host/script_api.h"
#include "host/thrd.h"

namespace {

int SemaCreate(lua_State* L) {
    const thrd_handle_t semaphore = thrd_create_semaphore(arg_int(L, 1), arg_int(L, 2));
    if (semaphore < 0) return 0;
    lua_settop(L, 0);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(semaphore));
    return 1;
}

// Delete, wait and signal share one shape: read, release, act, retake; of
// the three only a wait may block.
template <int (*operation)(thrd_handle_t)>
int with_lock_released(lua_State* L) {
    const auto semaphore = reinterpret_cast<thrd_handle_t>(arg_handle(L, 1));
    without_lua_gil([semaphore] { return operation(semaphore); });
    return 0;
}

}  // namespace

const luaL_Reg semaphore_functions[] = {
    {"SemaCreate", SemaCreate},
    {"SemaDelete", with_lock_released<thrd_delete_semaphore>},
    {"SemaWait", with_lock_released<thrd_wait_semaphore>},
    {"SemaSignal", with_lock_released<thrd_signal_semaphore>},
    {nullptr, nullptr},
};
