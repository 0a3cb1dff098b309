#pragma once
// Tray icons as StatusNotifierItems on the session D-Bus, the way KDE Plasma,
// GNOME's AppIndicator extension, XFCE and others show them, on X11 and
// Wayland alike. Each icon is a connection of its own that owns the name
// org.kde.StatusNotifierItem-<pid>-<n> and registers with the desktop's
// StatusNotifierWatcher. The desktop's Activate, SecondaryActivate and
// ContextMenu calls reach the icon's window as the left, middle and right
// clicks (down, then up) that a docked icon reports; Scroll is ignored. Each
// item also exports its menu for the desktop to draw (status_notifier_menu.h).
// When the bus goes away, each window that had icons gets a quit message.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop/monochrome_icon.h"
#include "platform/window/message_queue.h"

namespace platform {

enum class StatusNotifierAddResult { added, refused, no_watcher };

// refused: an icon of the same window and identifier is there already.
// no_watcher: no session bus, or no StatusNotifierWatcher on it.
StatusNotifierAddResult status_notifier_add(WindowHandle window, uint32_t identifier,
                                               uint32_t callback_message, const MonochromeIcon* image,
                                               const char* tip);
// False when the icon is not one of these.
bool status_notifier_set_tip(WindowHandle window, uint32_t identifier, const char* tip);
bool status_notifier_remove(WindowHandle window, uint32_t identifier);

// When the desktop asked an item of `owner` for its menu (the latest such
// item), `texts` become that menu and `closed` gets the chosen item's index,
// or -1 for none, once, on the bus thread. False when no desktop asked.
bool status_notifier_menu_open(WindowHandle owner, const std::vector<std::string>& texts,
                               const std::function<void(int chosen)>& closed);
// Closes a menu of `owner` that the desktop shows, with nothing chosen.
void status_notifier_menu_cancel(WindowHandle owner);

}  // namespace platform
