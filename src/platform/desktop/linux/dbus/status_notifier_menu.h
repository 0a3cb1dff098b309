#pragma once
// The menu of a StatusNotifierItem as com.canonical.dbusmenu, on the item's
// own connection, for the desktops that draw an item's menu themselves
// (GNOME's AppIndicator extension, XFCE, KDE Plasma, Waybar). The script
// builds its menu only when asked, so the desktop's request to show the menu
// (AboutToShow on the root, or the "opened" event) becomes a right click on
// the item; the menu the script then passes to PopupMenu becomes the exported
// layout under a new revision, and the desktop's "clicked" on an item, or
// "closed" without one, ends that PopupMenu. Bus thread only.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/linux/dbus/menu_layout.h"

namespace platform {

extern const char* const status_notifier_menu_path;

// How long the desktop's AboutToShow waits for the script's PopupMenu; past
// it the desktop gets the menu the script built last (at first, one disabled item)
// and the script's menu, when it comes, replaces it.
constexpr uint64_t menu_answer_wait_us = 300 * 1000;
// A desktop may report the menu closed just before the click that closed it.
constexpr uint64_t menu_choice_grace_us = 250 * 1000;

struct StatusNotifierMenu {
    enum class Phase { idle, requested, showing };

    // `ask_script` gives the item's window its right click. Until the script
    // has built a menu, the menu is one disabled item, `title`: XFCE's tray
    // shows an empty menu's panel menu instead and never asks for it.
    StatusNotifierMenu(std::function<void()> ask_script, const std::string& title)
        : ask_script(std::move(ask_script)), layout{{title}, false} {}
    StatusNotifierMenu(const StatusNotifierMenu&) = delete;
    StatusNotifierMenu& operator=(const StatusNotifierMenu&) = delete;
    ~StatusNotifierMenu();  // a PopupMenu still waiting ends with nothing chosen

    std::function<void()> ask_script;
    sd_bus* connection = nullptr;
    MenuLayout layout;
    Phase state = Phase::idle;
    uint64_t request_order = 0;  // the later request has the larger number
    bool announced = false;      // AboutToShow asked for this showing: its "opened" asks nothing more
    sd_bus_message* held = nullptr;  // an AboutToShow (or its group form) waiting for the script's menu
    sd_event_source* timer = nullptr;
    // The tray's menu (the last one) closed, -1, or had an item chosen before the script's PopupMenu came.
    std::optional<int> ended_early;
    std::function<void(int chosen)> closed;  // the waiting PopupMenu
};

int status_notifier_menu_publish(sd_bus* connection, StatusNotifierMenu& menu);

// For a requested menu: `texts` become the layout (a new revision unless
// they are the layout already), and `closed` gets the chosen item's index, or
// -1 for none, once.
void status_notifier_menu_show(StatusNotifierMenu& menu, const std::vector<std::string>& texts,
                               std::function<void(int chosen)> closed);
void status_notifier_menu_end(StatusNotifierMenu& menu, int chosen);
// Another click on the item: the desktop's menu is closed, and a request the
// script has not answered is void.
void status_notifier_menu_forget(StatusNotifierMenu& menu);

}  // namespace platform
