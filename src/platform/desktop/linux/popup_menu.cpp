/*
 * Keeps popup menus as lists of items under handles and shows one while its caller waits.
 * menu_track works on a copy of the items, lets the desktop or the X display show them, and runs a
 * message loop on the calling thread until the menu reports that it closed. That report is a
 * message posted to the caller's queue, so the callback touches none of the waiting thread's data.
 */
#include "platform/desktop/popup_menu.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/linux/dbus/status_notifier.h"
#include "platform/desktop/linux/x11/x_display.h"
#include "platform/desktop/linux/x11/x_menu_window.h"
#include "platform/sync/portable/handle_table.h"
#include "platform/sync/mutex.h"
#include "platform/sync/never_destroyed.h"

namespace platform {
namespace {

struct Item {
    std::string text;
    uint32_t identifier;
};

struct Menu {
    Mutex mutex;  // menus may be filled and shown from different threads
    std::vector<Item> items VOK_GUARDED_BY(mutex);
};

HandleTable<Menu>& menus() {
    static NeverDestroyed<HandleTable<Menu>> table;
    return *table;
}

// Reaches the waiting thread, window-less, when the menu closes: wparam is
// the chosen item's index, or 0xFFFFFFFF for none.
constexpr uint32_t menu_closed = 0x8FFF;

// The shared pointer keeps the menu alive if it is destroyed meanwhile, and the copy keeps the
// chosen index valid if items are inserted while the menu shows.
bool copy_items(MenuHandle handle, std::vector<Item>& out) {
    const std::shared_ptr<Menu> menu = menus().find(handle);
    if (!menu) return false;
    MutexLock guard(menu->mutex);
    out = menu->items;
    return true;
}

enum class ShownBy { nobody, desktop, display };

// Where the desktop asked for the menu it draws the menu itself; otherwise
// the menu opens on the X display.
ShownBy show(const std::vector<Item>& items, int32_t x, int32_t y, WindowHandle owner, ThreadQueue waiting) {
    std::vector<std::string> texts;
    for (const Item& item : items) texts.push_back(item.text);
    // Holds the queue by value because it is called after show has returned.
    const auto closed = [waiting](int chosen) { thread_post(waiting, menu_closed, static_cast<uint32_t>(chosen), 0); };
    if (status_notifier_menu_open(owner, texts, closed)) return ShownBy::desktop;
    bool opened = false;
    const bool reached =
        x11::run([&](Display* display) { opened = x11::menu_window_open(display, texts, x, y, closed); });
    return reached && opened ? ShownBy::display : ShownBy::nobody;
}

void cancel(ShownBy shower, WindowHandle owner) {
    if (shower == ShownBy::desktop) status_notifier_menu_cancel(owner);
    // Uses run_if_open, as a display that is no longer open has no menu to cancel and should not
    // be opened for it.
    if (shower == ShownBy::display) x11::run_if_open([](Display* display) { x11::menu_window_cancel(display); });
}

// A quit message that arrives meanwhile closes the menu and is kept for the
// loop that runs after it.
int wait_for_choice(ShownBy shower, WindowHandle owner) {
    bool quit = false;
    Message msg;
    for (;;) {
        // Cancelling does not end the loop: it still waits for the closing message, which would
        // otherwise stay in the queue and end the next menu at once.
        if (!message_get(msg)) {
            quit = true;
            cancel(shower, owner);
        } else if (msg.window == 0 && msg.id == menu_closed) {
            break;
        } else {
            message_dispatch(msg);
        }
    }
    // Posted only after the loop, which would otherwise take the same quit message again.
    if (quit) thread_post(this_thread_queue(), message_quit, 0, 0);
    // 0xFFFFFFFF turns back into -1 here.
    return static_cast<int32_t>(msg.wparam);
}

}  // namespace

MenuHandle menu_create() { return menus().add(std::make_shared<Menu>()); }

bool menu_insert(MenuHandle handle, uint32_t before, bool by_position, const char* text,
                 uint32_t identifier) {
    const std::shared_ptr<Menu> menu = menus().find(handle);
    if (!menu) return false;
    MutexLock guard(menu->mutex);
    std::vector<Item>& items = menu->items;
    // A position past the end appends: 10 in a menu of 3 items becomes 3.
    auto place = items.begin() + std::min<size_t>(before, items.size());
    if (!by_position) {
        // Among items with the same identifier the first one counts; an unknown identifier inserts
        // nothing.
        place = std::find_if(items.begin(), items.end(),
                             [before](const Item& item) { return item.identifier == before; });
        if (place == items.end()) return false;
    }
    items.insert(place, Item{text ? text : "", identifier});
    return true;
}

bool menu_destroy(MenuHandle menu) { return menus().remove(menu) != nullptr; }

int32_t menu_track(MenuHandle menu, int32_t x, int32_t y, WindowHandle owner) {
    std::vector<Item> items;
    if (!copy_items(menu, items) || !window_exists(owner)) return 0;
    const ShownBy shower = show(items, x, y, owner, this_thread_queue());
    if (shower == ShownBy::nobody) return 0;
    const int chosen = wait_for_choice(shower, owner);
    // 0 stands for no choice and for failure alike, so an item with identifier 0 cannot be told
    // from either.
    return chosen < 0 ? 0 : static_cast<int32_t>(items[chosen].identifier);
}

}  // namespace platform
