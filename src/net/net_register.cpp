#include "host/host_register.h"
#include "net/net.h"

void net_register(lua_State* L) {
    register_sleep(L);
}
