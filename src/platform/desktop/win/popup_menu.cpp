// Popup menus are the system's own; it validates their handles (IsMenu) and
// runs the menu's loop inside TrackPopupMenu, dispatching the owner's
// messages meanwhile.
#include "platform/desktop/popup_menu.h"

#include <windows.h>

#include <cstring>

namespace platform {
namespace {

HMENU native_menu(MenuHandle menu) {
    const HMENU handle = reinterpret_cast<HMENU>(menu);
    return menu && IsMenu(handle) ? handle : nullptr;
}

}  // namespace

MenuHandle menu_create() { return reinterpret_cast<MenuHandle>(CreatePopupMenu()); }

bool menu_insert(MenuHandle menu, uint32_t before, bool by_position, const char* text, uint32_t identifier) {
    const HMENU handle = native_menu(menu);
    if (!handle) return false;
    MENUITEMINFOA item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_ID | MIIM_STRING | MIIM_FTYPE;
    item.fType = MFT_STRING;
    item.wID = identifier;
    item.dwTypeData = const_cast<char*>(text ? text : "");
    item.cch = static_cast<UINT>(std::strlen(item.dwTypeData));
    return InsertMenuItemA(handle, before, by_position, &item);
}

bool menu_destroy(MenuHandle menu) {
    const HMENU handle = native_menu(menu);
    return handle && DestroyMenu(handle);
}

// The menu's corner at the point; either mouse button chooses.
int32_t menu_track(MenuHandle menu, int32_t x, int32_t y, WindowHandle owner) {
    const HMENU handle = native_menu(menu);
    if (!handle || !window_exists(owner)) return 0;
    return TrackPopupMenu(handle, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, reinterpret_cast<HWND>(owner), nullptr);
}

}  // namespace platform
