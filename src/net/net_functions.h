#pragma once
// The script functions of the network layer, registered by net_register in
// its fixed order.

struct lua_State;

void register_client_functions(lua_State* L);  // net_Close, net_Connect, net_NonBlock
void register_frame_functions(lua_State* L);   // net_Send, net_SendTable, net_Recv
void register_server_function(lua_State* L);   // net_Server
void register_stop_function(lua_State* L);     // net_StopRequested (an extension)
void register_tls_functions(lua_State* L);     // net_TLS, net_PeerName
void register_address_limit_function(lua_State* L);  // net_AddressLimit (an extension)
