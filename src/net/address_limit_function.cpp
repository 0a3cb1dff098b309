// net_AddressLimit, an extension: at most n conversations per caller address
// at once in the pools of servers started after it; the further connections
// of an address wait until one of its conversations ends.
#include "host/script_api.h"
#include "net/address_hold.h"
#include "net/net_library.h"

namespace {

// net_AddressLimit(n): n > 0 sets the limit; 0, a negative number or nil
// turns it off. Returns true.
int net_AddressLimit(lua_State* L) {
    net_set_address_limit(static_cast<int32_t>(luaL_optinteger(L, 1, 0)));
    lua_settop(L, 0);
    lua_pushboolean(L, 1);
    return 1;
}

}  // namespace

const luaL_Reg address_limit_functions[] = {
    {"net_AddressLimit", net_AddressLimit},
    {nullptr, nullptr},
};
