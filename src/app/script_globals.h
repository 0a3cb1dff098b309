#pragma once
// Every global the host gives the script, in the one order start-up sets them.
#include <vector>

#include <lua.hpp>

// What start-up knows only at run time.
struct StartupGlobals {
    int argc;
    char** argv;         // the `arg` table: arg[0] .. arg[argc - 1]
    const char* exedir;  // EXEDIR
};

// Opens the libraries, then registers luasql, the desktop functions and
// numbers, WIN32, arg, EXEDIR, the network functions (net_TLS and net_PeerName
// among them), sleep, net_StopRequested, the process
// functions and signal numbers, Sema*, schedule_thread, create_thread,
// VOKversion and OnPrint. The caller holds lua_gil.
void register_script_globals(lua_State* L, const StartupGlobals& startup);

// Every function of our own that register_script_globals makes a global, in
// registration order (the Lua libraries and luasql's table are not included).
std::vector<const luaL_Reg*> script_global_functions();
