// net_Server: start a listening server in the foreground or on a thread of its own.
#include <cstdio>
#include <cstring>

#include "host/lua_gil.h"
#include "host/script_api.h"
#include "net/address_hold.h"
#include "net/net_library.h"
#include "net/net_server.h"
#include "net/tls_config.h"

namespace {

constexpr int32_t default_slot_count = 16;

// Argument `index` as an address text, "0.0.0.0" when it is neither a string
// nor a number, cut to what the buffer holds.
void read_address(lua_State* L, int index, char* out) {
    const char* text = lua_isstring(L, index) ? lua_tostring(L, index) : "0.0.0.0";
    std::strncpy(out, text, net_address_text_size - 1);
    out[net_address_text_size - 1] = '\0';
}

// A negative count, like 0, gives the default pool.
int32_t slot_count(lua_State* L) {
    const int32_t count = arg_int(L, 1);
    return count > 0 ? count : default_slot_count;
}

// False, after the failure line, when the thread cannot start.
bool start_background(net_Server_t* server, net_ServerArgs_t* args) {
    args->server = server;
    if (thrd_create_thread(net_server_thread, args) >= 0) return true;
    std::fprintf(stderr, "thrd_create_thread failed\n");
    net_server_destroy(server);
    delete args;
    return false;
}

// A server started while TLS is configured without a certificate would
// serve in clear text: it is refused instead.
int refuse_without_certificate(lua_State* L) {
    std::fprintf(stderr, "net_Server: TLS needs a certificate and key\n");
    lua_settop(L, 0);
    lua_pushnumber(L, -1);
    return 1;
}

int net_Server(lua_State* L) {
    auto tls = net_tls_server_context();
    if (!tls && net_tls_configured()) return refuse_without_certificate(L);
    auto* args = new net_ServerArgs_t;
    args->port = arg_int(L, 2);
    read_address(L, 4, args->mask);
    read_address(L, 5, args->network);
    net_Server_t* server = new lua_Server_t(slot_count(L));
    server->tls = std::move(tls);
    server->hold.set_limit(net_address_limit());
    net_current_server = server;
    if (lua_tonumber(L, 3) != 0) return start_background(server, args) ? 0 : return_last_argument(L);
    const int result =
        without_lua_gil([&] { return net_server_run(server, args->port, args->mask, args->network); });
    delete args;
    if (result == 0) return 0;
    lua_settop(L, 0);
    lua_pushnumber(L, result);
    return 1;
}

}  // namespace

void net_server_thread(void* server_args) {
    auto* args = static_cast<net_ServerArgs_t*>(server_args);
    net_server_run(args->server, args->port, args->mask, args->network);
    std::fprintf(stderr, "Listening server on port %d closed\n", args->port);
    delete args;
}

const luaL_Reg server_functions[] = {
    {"net_Server", net_Server},
    {nullptr, nullptr},
};
