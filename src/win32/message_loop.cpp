// The message loop of the calling thread, run with lua_gil released: each
// message takes the lock only for its own trayCB run.
#include "host/lua_gil.h"
#include "platform/window/message_queue.h"
#include "win32/win32_library.h"

namespace {

int WinLoop(lua_State*) {
    without_lua_gil([] {
        platform::Message msg;
        while (platform::message_get(msg)) platform::message_dispatch(msg);
    });
    return 0;
}

}  // namespace

const luaL_Reg message_loop_functions[] = {
    {"WinLoop", WinLoop},
    {nullptr, nullptr},
};
