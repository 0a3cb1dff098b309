// net_Close, net_Connect, net_NonBlock and net_Shutdown: client sockets for scripts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/lua_gil.h"
#include "host/script_api.h"
#include "net/net_library.h"
#include "net/socket_layer.h"
#include "net/socket_table.h"

namespace {

int net_Close(lua_State* L) {
    net_close_socket(arg_int(L, 1));
    return 0;
}

// A connected socket, or -1 after the line that says why (none when every
// attempt to connect failed); runs with lua_gil released.
int32_t connect_reporting(const char* host, int32_t port, bool nonblocking) {
    ConnectFailure failure;
    const int32_t socket = net_client_connect(host, port, nonblocking, &failure);
    if (socket >= 0) return socket;
    if (failure.kind == ConnectFailure::unknown_host) std::fprintf(stderr, "unknown host %s\n", host);
    if (failure.kind == ConnectFailure::no_socket) std::fprintf(stderr, "socket() failed (errno=%d)\n", failure.socket_errno);
    if (failure.kind == ConnectFailure::tls_failed)
        std::fprintf(stderr, "TLS handshake with %s:%d failed: %s\n", host, port, failure.tls_reason);
    return -1;
}

// A call without a host text is a script error; it returns nothing.
// The host text is copied before the lock is let go, so no Lua string is read
// without it.
int net_Connect(lua_State* L) {
    const char* host_text = arg_text(L, 1);
    if (!host_text) return 0;
    char* host = strdup(host_text);
    if (!host) return 0;
    const int32_t port = arg_int(L, 2);
    const bool nonblocking = arg_int(L, 3) != 0;
    const int32_t socket = without_lua_gil([&] { return connect_reporting(host, port, nonblocking); });
    std::free(host);
    if (socket < 0) return 0;
    lua_settop(L, 0);
    lua_pushnumber(L, socket);
    return 1;
}

// Ends the stream towards the peer: it finds the end right after the frames
// already sent, and need not wait for it. Receiving goes on. A TLS socket is
// left as it is, since its goodbye would end the connection both ways.
int net_Shutdown(lua_State* L) {
    const SocketUse use(arg_int(L, 1));
    if (use && !use.tls()) net_shut_down_sending(use);
    return 0;
}

// A refusal returns the caller's last argument.
int net_NonBlock(lua_State* L) {
    const int32_t socket = arg_int(L, 1);
    const bool nonblocking = arg_int(L, 2) != 0;
    const int result = without_lua_gil([&] { return net_set_nonblocking(socket, nonblocking); });
    return result == 0 ? 0 : return_last_argument(L);
}

}  // namespace

const luaL_Reg client_functions[] = {
    {"net_Close", net_Close},
    {"net_Connect", net_Connect},
    {"net_NonBlock", net_NonBlock},
    {"net_Shutdown", net_Shutdown},
    {nullptr, nullptr},
};
