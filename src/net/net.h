#pragma once
// Networking: framed messages, client sockets and the listening server.

struct lua_State;

// Registers the network script functions (and sleep) as globals.
void net_register(lua_State* L);
