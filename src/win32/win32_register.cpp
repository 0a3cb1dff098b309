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

void register_tray_functions(lua_State* L) {
    register_function(L, "TrayIconTip", TrayIconTip);
    register_function(L, "TrayIconAdd", TrayIconAdd);
    register_function(L, "TrayIconRemove", TrayIconRemove);
    register_function(L, "GetCursorPos", GetCursorPos);
    register_function(L, "SetForegroundWindow", SetForegroundWindow);
    register_function(L, "CreatePopupMenu", CreatePopupMenu);
    register_function(L, "InsertMenuItem", InsertMenuItem);
    register_function(L, "PopupMenu", PopupMenu);
    register_function(L, "WinLoop", WinLoop);
    register_function(L, "ShellExecute", ShellExecute);
}

void register_windows_numbers(lua_State* L) {
    register_number(L, "SERVICE_CONTROL_SHUTDOWN", platform::service_control_shutdown);
    register_number(L, "SERVICE_CONTROL_STOP", platform::service_control_stop);
    register_number(L, "SERVICE_RUNNING", platform::service_state_running);
    register_number(L, "SERVICE_STOP_PENDING", platform::service_state_stop_pending);
    register_number(L, "SERVICE_STOPPED", platform::service_state_stopped);
    register_number(L, "WM_WTSSESSION_CHANGE", 0x2B1);
    register_number(L, "WTS_SESSION_LOGON", 5);
    register_number(L, "WTS_SESSION_LOGOFF", 6);
}

}  // namespace

int win32_register(lua_State* L) {
    module_instance = dlopen(nullptr, RTLD_LAZY);
    register_tray_functions(L);
    register_console_functions(L);
    register_service_control_functions(L);
    register_service_dispatch_functions(L);
    register_windows_numbers(L);
    return 0;
}
