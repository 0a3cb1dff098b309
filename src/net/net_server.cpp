// The server classes: the listening socket's owner and the script's server.
#include "net/net_server.h"

#include <cstdio>

#include "host/script_api.h"
#include "host/script_callback.h"
#include "net/socket_layer.h"
#include "net/socket_table.h"

std::atomic<net_Server_t*> net_current_server{nullptr};

net_Server_t::net_Server_t(int32_t slots_asked)
    : slot_count(slots_asked < net_max_slots ? slots_asked : net_max_slots) {}

net_Server_t::~net_Server_t() { net_Server_t::shutdown_listener(); }

void net_Server_t::shutdown_listener() {
    stop_requested = true;
    pool_events.notify();
    const int32_t socket = listen_socket.exchange(-1);
    if (socket < 0) return;
    std::fprintf(stderr, "shutting down listening socket\n");
    net_close_socket(socket);
}

int32_t net_Server_t::on_connection(int32_t) { return 0; }

lua_Server_t::~lua_Server_t() = default;

namespace {

int push_socket(lua_State* coroutine, const void* socket) {
    lua_pushnumber(coroutine, *static_cast<const int32_t*>(socket));
    return 1;
}

}  // namespace

int32_t lua_Server_t::on_connection(int32_t socket) {
    // The argument's address is unique while this call runs: it is the anchor key.
    script_callback(&socket, "OnConnect", push_socket, &socket, "OnConnect lua error : ");
    return 0;
}
