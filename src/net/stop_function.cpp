// net_StopRequested, an extension: lets a script see that a stop was
// requested (Ctrl+C, SIGTERM, SIGABRT or its own raise), so that it can wind
// down its conversations and never raise a stop that is already under way.
#include "host/script_api.h"
#include "net/net_library.h"
#include "net/net_signal.h"

namespace {

int net_StopRequested(lua_State* L) {
    lua_pushboolean(L, net_stop_requested());
    return 1;
}

}  // namespace

const luaL_Reg stop_functions[] = {
    {"net_StopRequested", net_StopRequested},
    {nullptr, nullptr},
};
