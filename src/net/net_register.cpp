/*
 * Calls one registration function per group in a fixed order, with sleep between the TLS and stop
 * groups.
 */
#include "host/host_register.h"
#include "net/net.h"
#include "net/net_functions.h"

void net_register(lua_State* L) {
    register_client_functions(L);
    register_frame_functions(L);
    register_server_function(L);
    register_tls_functions(L);
    register_sleep(L);
    register_stop_function(L);
    register_address_limit_function(L);
}
