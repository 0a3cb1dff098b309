#pragma once
// The script functions of the desktop front end: tray icons, popup menus, the
// message loop and shell requests. Registered by win32_register in its order.
struct lua_State;

// tray.cpp
int TrayIconTip(lua_State* L);
int TrayIconAdd(lua_State* L);
int TrayIconRemove(lua_State* L);
// menus.cpp
int GetCursorPos(lua_State* L);
int SetForegroundWindow(lua_State* L);
int CreatePopupMenu(lua_State* L);
int InsertMenuItem(lua_State* L);
int PopupMenu(lua_State* L);
// message_loop.cpp
int WinLoop(lua_State* L);
// shell_execute.cpp
int ShellExecute(lua_State* L);
