#pragma once
// win32/ is the script library of Windows-style functions: the tray, menus,
// message loop, ShellExecute, console and service functions that scripts of
// the Windows host call by their Windows names. It is portable and built on
// every platform; what each call needs of the system comes from platform/
// (desktop/, window/, console/, process/, service/), whose win/ directories
// hold the Windows code itself.
//
// Its script functions and numbers as data, each list in its registration
// order; app/script_globals.cpp registers them.
#include "host/script_api.h"

// The program's own module, recorded by win32_startup.
extern void* module_instance;

// Records module_instance and lets a running service take SIGTERM as its stop
// control; once, at start-up, before any script runs.
void win32_startup();
void service_dispatch_take_sigterm();

extern const luaL_Reg tray_functions[];              // TrayIconTip, TrayIconAdd, TrayIconRemove
extern const luaL_Reg menu_functions[];              // GetCursorPos .. PopupMenu
extern const luaL_Reg message_loop_functions[];      // WinLoop
extern const luaL_Reg shell_execute_functions[];     // ShellExecute
extern const luaL_Reg console_functions[];           // AllocConsole, FreeConsole, HasConsole
extern const luaL_Reg service_control_functions[];   // OpenSCManager .. OpenService
extern const luaL_Reg service_dispatch_functions[];  // SetServiceStatus, RegisterServiceCtrlHandler
extern const NamedNumber windows_numbers[];          // SERVICE_CONTROL_SHUTDOWN .. WTS_SESSION_LOGOFF
