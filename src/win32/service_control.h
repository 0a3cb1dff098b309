#pragma once
// Installing, opening and removing the program as a system service.

struct lua_State;

// OpenSCManager, CreateService, DeleteService, CloseServiceHandle, OpenService
void register_service_control_functions(lua_State* L);
