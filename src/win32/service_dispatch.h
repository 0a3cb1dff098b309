#pragma once
// Running as a service: the dispatcher, its control handler and status reports.

struct lua_State;

void register_service_dispatch_functions(lua_State* L);  // SetServiceStatus, RegisterServiceCtrlHandler
