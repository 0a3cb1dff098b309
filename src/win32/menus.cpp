// Popup menus shown at the pointer, and the two helpers that go with them.
#include "host/lua_gil.h"
#include "host/script_api.h"
#include "platform/desktop/pointer.h"
#include "platform/desktop/popup_menu.h"
#include "platform/window/message_queue.h"
#include "win32/win32_library.h"

namespace {

platform::WindowHandle window_arg(lua_State* L, int index) {
    return reinterpret_cast<platform::WindowHandle>(arg_handle(L, index));
}

platform::MenuHandle menu_arg(lua_State* L, int index) {
    return reinterpret_cast<platform::MenuHandle>(arg_handle(L, index));
}

// With no display the pointer reads as 0, 0. The X server may take its time
// (or stall), so other script threads run meanwhile.
void read_pointer(int32_t& x, int32_t& y) {
    x = y = 0;
    without_lua_gil([&] { platform::pointer_position(x, y); });
}

int GetCursorPos(lua_State* L) {
    int32_t x, y;
    read_pointer(x, y);
    lua_settop(L, 0);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    return 2;
}

int SetForegroundWindow(lua_State* L) {
    platform::window_to_foreground(window_arg(L, 1));
    return 0;
}

int CreatePopupMenu(lua_State* L) {
    lua_settop(L, 0);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(platform::menu_create()));
    return 1;
}

int InsertMenuItem(lua_State* L) {
    const char* text = arg_text(L, 4);
    platform::menu_insert(menu_arg(L, 1), static_cast<uint32_t>(arg_int(L, 2)), arg_int(L, 3) != 0,
                          text, static_cast<uint32_t>(arg_int(L, 5)));
    return 0;
}

int PopupMenu(lua_State* L) {
    const platform::WindowHandle window = window_arg(L, 1);
    const platform::MenuHandle menu = menu_arg(L, 2);
    int32_t x, y;
    read_pointer(x, y);
    // A menu of a window that is not in front would not close when the
    // user clicks elsewhere.
    platform::window_to_foreground(window);
    const int32_t chosen = without_lua_gil([&] { return platform::menu_track(menu, x, y, window); });
    platform::window_post(window, platform::message_null, 0, 0);
    platform::menu_destroy(menu);
    lua_settop(L, 0);
    lua_pushnumber(L, chosen);
    return 1;
}

}  // namespace

const luaL_Reg menu_functions[] = {
    {"GetCursorPos", GetCursorPos},
    {"SetForegroundWindow", SetForegroundWindow},
    {"CreatePopupMenu", CreatePopupMenu},
    {"InsertMenuItem", InsertMenuItem},
    {"PopupMenu", PopupMenu},
    {nullptr, nullptr},
};
