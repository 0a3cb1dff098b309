#include "win32/win32_library.h"

#include <cerrno>
#include <cstdio>

#include "host/script_api.h"
#include "platform/process/executable_path.h"
#include "platform/service/service_units.h"

namespace {

intptr_t arg_service_handle(lua_State* L, int index) {
    return reinterpret_cast<intptr_t>(arg_handle(L, index));
}

// One handle as the only result, or none after "<failing_call> failed (errno)"
// when a call is named.
int handle_result(lua_State* L, intptr_t handle, const char* failing_call) {
    if (handle < 0) {
        if (failing_call) std::fprintf(stderr, "%s failed (%d)\n", failing_call, errno);
        return 0;
    }
    lua_settop(L, 0);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(handle));
    return 1;
}

int OpenSCManager(lua_State* L) {
    const intptr_t manager = platform::service_manager_open(arg_text(L, 1), arg_text(L, 2));
    return handle_result(L, manager, "OpenSCManager");
}

int CreateService(lua_State* L) {
    const intptr_t manager = arg_service_handle(L, 1);
    const std::string executable = platform::executable_path();
    if (executable.empty()) {
        std::fprintf(stderr, "GetModuleFileName failed (%d)\n", errno);
        return 0;
    }
    const intptr_t service =
        platform::service_install(manager, arg_text(L, 2), arg_text(L, 3), executable);
    return handle_result(L, service, "CreateService");
}

int OpenService(lua_State* L) {
    const intptr_t service = platform::service_open(arg_service_handle(L, 1), arg_text(L, 2));
    // The null format keeps a failed open silent, so a script can probe for a service.
    return handle_result(L, service, nullptr);
}

int DeleteService(lua_State* L) {
    platform::service_remove(arg_service_handle(L, 1));
    return 0;
}

int CloseServiceHandle(lua_State* L) {
    platform::service_handle_close(arg_service_handle(L, 1));
    return 0;
}

}  // namespace

const luaL_Reg service_control_functions[] = {
    {"OpenSCManager", OpenSCManager},
    {"CreateService", CreateService},
    {"DeleteService", DeleteService},
    {"CloseServiceHandle", CloseServiceHandle},
    {"OpenService", OpenService},
    {nullptr, nullptr},
};
