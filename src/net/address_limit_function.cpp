// Caller addresses for scripts, extensions: net_AddressLimit, at most n
// conversations per caller address at once in the pools of servers started
// after it (the further connections of an address wait until one of its
// conversations ends); net_PeerAddress, the address a connection comes from.
#include <cstdio>

#include "host/script_api.h"
#include "net/address_hold.h"
#include "net/net_library.h"
#include "net/socket_layer.h"

namespace {

// net_AddressLimit(n): n > 0 sets the limit; 0, a negative number or nil
// turns it off. Returns true.
int net_AddressLimit(lua_State* L) {
    net_set_address_limit(static_cast<int32_t>(luaL_optinteger(L, 1, 0)));
    lua_settop(L, 0);
    lua_pushboolean(L, 1);
    return 1;
}

// net_PeerAddress(socket): the peer's IPv4 address as dotted text, or nil
// for a number that is not a connected socket of ours.
int net_PeerAddress(lua_State* L) {
    platform::Ipv4Endpoint peer;
    const bool known = net_peer_address(arg_int(L, 1), &peer);
    lua_settop(L, 0);
    if (!known) {
        lua_pushnil(L);
        return 1;
    }
    // The address is in network byte order: its first byte is the first part.
    const auto* part = reinterpret_cast<const unsigned char*>(&peer.address);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", part[0], part[1], part[2], part[3]);
    lua_pushstring(L, text);
    return 1;
}

}  // namespace

const luaL_Reg address_limit_functions[] = {
    {"net_AddressLimit", net_AddressLimit},
    {"net_PeerAddress", net_PeerAddress},
    {nullptr, nullptr},
};
