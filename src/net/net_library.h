#pragma once
// The network layer's script functions as data, each list in its registration
// order; app/script_globals.cpp registers them.
#include "host/script_api.h"

extern const luaL_Reg client_functions[];  // net_Close, net_Connect, net_NonBlock, net_Shutdown
extern const luaL_Reg frame_functions[];   // net_Send, net_SendTable, net_Recv, net_Timeout (an extension)
extern const luaL_Reg server_functions[];  // net_Server
extern const luaL_Reg tls_functions[];     // net_TLS, net_PeerName (extensions)
extern const luaL_Reg stop_functions[];    // net_StopRequested (an extension)
extern const luaL_Reg address_limit_functions[];  // net_AddressLimit, net_PeerAddress (extensions)
extern const luaL_Reg server_figures_functions[];  // net_ServerFigures (an extension)
