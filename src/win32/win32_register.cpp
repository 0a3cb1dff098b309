/*
 * Registers the Windows-style functions and numbers with a Lua state. win32_register first stores
 * the module handle, then hands over its own table of desktop functions, lets the console and
 * service parts add theirs, and finishes with the named numbers.
 */
#include "win32/win32_register.h"

#include <dlfcn.h>

#include "host/script_api.h"
#include "platform/service_dispatcher.h"
#include "win32/console.h"
#include "win32/service_control.h"
#include "win32/service_dispatch.h"
#include "win32/tray_functions.h"

void* module_instance = nullptr;

namespace {

const luaL_Reg tray_functions[] = {
    {"TrayIconTip", TrayIconTip},
    {"TrayIconAdd", TrayIconAdd},
    {"TrayIconRemove", TrayIconRemove},
    {"GetCursorPos", GetCursorPos},
    {"SetForegroundWindow", SetForegroundWindow},
    {"CreatePopupMenu", CreatePopupMenu},
    {"InsertMenuItem", InsertMenuItem},
    {"PopupMenu", PopupMenu},
    {"WinLoop", WinLoop},
    {"ShellExecute", ShellExecute},
    {nullptr, nullptr},
};

const NamedNumber windows_numbers[] = {
    {"SERVICE_CONTROL_SHUTDOWN", platform::service_control_shutdown},
    {"SERVICE_CONTROL_STOP", platform::service_control_stop},
    {"SERVICE_RUNNING", platform::service_state_running},
    {"SERVICE_STOP_PENDING", platform::service_state_stop_pending},
    {"SERVICE_STOPPED", platform::service_state_stopped},
    {"WM_WTSSESSION_CHANGE", 0x2B1},
    {"WTS_SESSION_LOGON", 5},
    {"WTS_SESSION_LOGOFF", 6},
    {nullptr, 0},
};

}  // namespace

int win32_register(lua_State* L) {
    // A null file name makes dlopen return a handle for the main program rather than a library. It
    // is stored before anything is registered, so no function registered here can run ahead of it.
    module_instance = dlopen(nullptr, RTLD_LAZY);
    register_functions(L, tray_functions);
    register_console_functions(L);
    register_service_control_functions(L);
    register_service_dispatch_functions(L);
    register_numbers(L, windows_numbers);
    return 0;
}
