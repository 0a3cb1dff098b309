// net_Server: start a listening server in the foreground or on a thread of its own.
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/lua_gil.h"
#include "host/script_api.h"
#include "net/address_hold.h"
#include "net/net_library.h"
#include "net/net_server.h"
#include "net/tls_config.h"

namespace {

constexpr int32_t default_slot_count = 16;

constexpr int net_address_text_size = 128;

// What net_Server hands its background thread, which frees it.
struct net_ServerArgs_t {
    char mask[net_address_text_size];
    char network[net_address_text_size];
    int32_t port;
    std::unique_ptr<net_Server_t> server;
};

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

void net_server_thread(void* server_args) {
    std::unique_ptr<net_ServerArgs_t> args(static_cast<net_ServerArgs_t*>(server_args));
    net_server_run(std::move(args->server), args->port, args->mask, args->network);
    std::fprintf(stderr, "Listening server on port %d closed\n", args->port);
}

// False, after the failure line, when the thread cannot start; the server
// is then destroyed unrun.
bool start_background(std::unique_ptr<net_ServerArgs_t> args) {
    if (thrd_create_thread(net_server_thread, args.get()) >= 0) {
        args.release();  // the thread's now
        return true;
    }
    std::fprintf(stderr, "thrd_create_thread failed\n");
    net_server_destroy(std::move(args->server));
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
    auto args = std::make_unique<net_ServerArgs_t>();
    args->port = arg_int(L, 2);
    read_address(L, 4, args->mask);
    read_address(L, 5, args->network);
    args->server = std::make_unique<lua_Server_t>(slot_count(L), std::move(tls), net_address_limit());
    net_current_server = args->server.get();
    if (lua_tonumber(L, 3) != 0) return start_background(std::move(args)) ? 0 : return_last_argument(L);
    const int result = without_lua_gil(
        [&] { return net_server_run(std::move(args->server), args->port, args->mask, args->network); });
    if (result == 0) return 0;
    lua_settop(L, 0);
    lua_pushnumber(L, result);
    return 1;
}

}  // namespace

const luaL_Reg server_functions[] = {
    {"net_Server", net_Server},
    {nullptr, nullptr},
};
