// The notification area, popup menus and the pointer on Windows need the
// shell's own interfaces, which this build does not have yet: an icon is
// refused, no menu is made, the pointer reads 0,0, as without a display.
#include "platform/desktop/notification_area.h"
#include "platform/desktop/pointer.h"
#include "platform/desktop/popup_menu.h"

namespace platform {

bool notification_icon_add(WindowHandle, uint32_t, uint32_t, const MonochromeIcon*, const char*) { return false; }

bool notification_icon_set_tip(WindowHandle, uint32_t, const char*) { return false; }

bool notification_icon_remove(WindowHandle, uint32_t) { return false; }

bool pointer_position(int32_t& x, int32_t& y) {
    x = 0;
    y = 0;
    return false;
}

MenuHandle menu_create() { return 0; }

bool menu_insert(MenuHandle, uint32_t, bool, const char*, uint32_t) { return false; }

bool menu_destroy(MenuHandle) { return false; }

int32_t menu_track(MenuHandle, int32_t, int32_t, WindowHandle) { return 0; }

}  // namespace platform
