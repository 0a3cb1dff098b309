#pragma once
// Icons in the desktop's notification area: a StatusNotifierItem on the
// session D-Bus when the desktop watches for those, otherwise an icon docked
// in the X display's system tray. An icon is known by the window that
// receives its messages and an identifier; clicks on it reach that window as
// `callback_message`, with the identifier as wparam and the mouse message as lparam.
#include <cstdint>

#include "platform/desktop/monochrome_icon.h"
#include "platform/desktop/tray_mouse_messages.h"
#include "platform/window/message_queue.h"

namespace platform {

// Shows the icon. Refused (false) for an unknown window, an icon of the same
// window and identifier already there, or when neither a StatusNotifierWatcher
// nor a system tray on a display can be reached.
bool notification_icon_add(WindowHandle window, uint32_t identifier, uint32_t callback_message,
                           const MonochromeIcon* image, const char* tip);
bool notification_icon_set_tip(WindowHandle window, uint32_t identifier, const char* tip);
bool notification_icon_remove(WindowHandle window, uint32_t identifier);

}  // namespace platform
