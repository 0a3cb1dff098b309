#pragma once
// Tray icons docked in the X display's freedesktop system tray (XEmbed). They
// draw their icon, show their tip while the pointer rests on them, and report
// pointer events. When the display goes away, each window that had icons gets
// a quit message, so that a message loop serving them ends.
#include <cstdint>

#include "platform/desktop/monochrome_icon.h"
#include "platform/window/message_queue.h"

namespace platform {

// Refused (false) with no display, no tray on it, or an icon of the same
// window and identifier already there.
bool xembed_icon_add(WindowHandle window, uint32_t identifier, uint32_t callback_message,
                     const MonochromeIcon* image, const char* tip);
bool xembed_icon_set_tip(WindowHandle window, uint32_t identifier, const char* tip);
bool xembed_icon_remove(WindowHandle window, uint32_t identifier);

}  // namespace platform
