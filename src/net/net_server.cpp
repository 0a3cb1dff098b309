// The server classes: the listening socket's owner and the script's server;
// net_server_run, which runs a server and destroys it.
#include "net/net_server.h"

#include <cstdio>

#include "host/script_api.h"
#include "host/script_callback.h"
#include "net/socket_layer.h"
#include "net/socket_table.h"

net_Server_t::net_Server_t(int32_t slots_asked, std::shared_ptr<platform::tls::Context> tls, int32_t address_limit)
    : slot_count_(slots_asked < net_max_slots ? slots_asked : net_max_slots),
      tls_(std::move(tls)),
      handshakes_([this](int32_t socket, uint32_t address) { hand_over(socket, address); }) {
    hold_.set_limit(address_limit);
}

net_Server_t::~net_Server_t() { net_Server_t::shutdown_listener(); }

void net_Server_t::shutdown_listener() {
    stop_requested_ = true;
    pool_events_.notify();
    const int32_t socket = listen_socket_.exchange(-1);
    if (socket < 0) return;
    std::fprintf(stderr, "shutting down listening socket\n");
    net_close_socket(socket);
}

int32_t net_Server_t::on_connection(int32_t) { return 0; }

int net_server_run(std::unique_ptr<net_Server_t> server, int32_t port, const char* mask, const char* network) {
    const int result = server->run(port, mask, network);
    net_server_destroy(std::move(server));
    return result;
}

void net_server_destroy(std::unique_ptr<net_Server_t> server) {
    StoppableServer* published = server.get();
    net_current_server.compare_exchange_strong(published, nullptr);
    net_signal_wait_idle();
}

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
