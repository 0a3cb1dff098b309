// The desktop's own protocol first: a StatusNotifierItem reaches the tray of
// every current desktop, on Wayland too; XEmbed serves the X11 trays that
// watch for nothing else.
#include "platform/desktop/notification_area.h"

#include "platform/desktop/linux/dbus/status_notifier.h"
#include "platform/desktop/linux/x11/xembed_tray.h"

namespace platform {

bool notification_icon_add(WindowHandle window, uint32_t identifier, uint32_t callback_message,
                           const MonochromeIcon* image, const char* tip) {
    if (!window_exists(window) || !image) return false;
    switch (status_notifier_add(window, identifier, callback_message, image, tip)) {
        case StatusNotifierAddResult::added: return true;
        case StatusNotifierAddResult::refused: return false;
        case StatusNotifierAddResult::no_watcher: break;
    }
    return xembed_icon_add(window, identifier, callback_message, image, tip);
}

bool notification_icon_set_tip(WindowHandle window, uint32_t identifier, const char* tip) {
    return status_notifier_set_tip(window, identifier, tip) || xembed_icon_set_tip(window, identifier, tip);
}

bool notification_icon_remove(WindowHandle window, uint32_t identifier) {
    return status_notifier_remove(window, identifier) || xembed_icon_remove(window, identifier);
}

}  // namespace platform
