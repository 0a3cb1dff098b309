// net_ServerFigures, an extension: how busy the current listening server is.
#include "host/script_api.h"
#include "net/net_library.h"
#include "net/net_server.h"

namespace {

void set_field(lua_State* L, const char* name, double value) {
    lua_pushnumber(L, value);
    lua_setfield(L, -2, name);
}

// net_ServerFigures(): a table of the most recently started server's figures
// (slots, busy, held, handshakes, accepted, refused), or nil when there is
// none, or once a stop was requested.
int net_ServerFigures(lua_State* L) {
    bool found = false;
    ServerFigures figures;
    net_use_current_server([&](StoppableServer* current) {
        if (auto* server = dynamic_cast<net_Server_t*>(current)) {
            figures = server->figures();
            found = true;
        }
    });
    lua_settop(L, 0);
    if (!found) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 6);
    set_field(L, "slots", figures.slots);
    set_field(L, "busy", figures.busy);
    set_field(L, "held", static_cast<double>(figures.held));
    set_field(L, "handshakes", static_cast<double>(figures.handshakes));
    set_field(L, "accepted", static_cast<double>(figures.accepted));
    set_field(L, "refused", static_cast<double>(figures.refused));
    return 1;
}

}  // namespace

const luaL_Reg server_figures_functions[] = {
    {"net_ServerFigures", net_ServerFigures},
    {nullptr, nullptr},
};
