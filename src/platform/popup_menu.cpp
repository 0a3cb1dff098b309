/*
 * Keeps menus as lists of items in one mutex-guarded table and shows them in an X window. Tracking
 * copies the items, opens the window through x11::run with a callback, then serves the calling
 * thread's messages until that callback posts the closing message. The table's mutex is not held
 * during this wait, so code run by a dispatched message can create, change or destroy menus,
 * including the one showing.
 */
#include "platform/popup_menu.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/x_display.h"
#include "platform/x_menu_window.h"

namespace platform {
namespace {

struct Item {
    std::string text;
    uint32_t identifier;
};

// Handles are never reused, so a stale one can never reach a newer menu.
struct Menus {
    std::mutex mutex;
    std::unordered_map<menu_handle, std::vector<Item>> menus;
    menu_handle next = 0x3e0010;

    // Allocated once and never freed, so the table still works while static objects are being
    // destroyed at exit.
    static Menus& instance() {
        static Menus* menus = new Menus;
        return *menus;
    }
};

// Reaches the waiting thread, window-less, when the menu closes: wparam is
// the chosen item's index, or 0xFFFFFFFF for none.
constexpr uint32_t menu_closed = 0x8FFF;

bool copy_items(menu_handle menu, std::vector<Item>& out) {
    Menus& all = Menus::instance();
    std::lock_guard<std::mutex> guard(all.mutex);
    auto it = all.menus.find(menu);
    if (it == all.menus.end()) return false;
    // A copy, so that the index reported later still refers to the items that were shown, whatever
    // happens to the menu meanwhile.
    out = it->second;
    return true;
}

bool show(const std::vector<Item>& items, int32_t x, int32_t y, thread_queue waiting) {
    std::vector<std::string> texts;
    for (const Item& item : items) texts.push_back(item.text);
    bool opened = false;
    const bool reached = x11::run([&](Display* display) {
        // The callback captures the queue by value because it runs after this function has
        // returned. A choice of -1 travels as 0xFFFFFFFF and turns back into -1 in
        // wait_for_choice.
        opened = x11::menu_window_open(display, texts, x, y, [waiting](int chosen) {
            thread_post(waiting, menu_closed, static_cast<uint32_t>(chosen), 0);
        });
    });
    return reached && opened;
}

// A quit message that arrives meanwhile closes the menu and is kept for the
// loop that runs after it.
int wait_for_choice() {
    bool quit = false;
    message msg;
    for (;;) {
        // False means a quit message. The loop goes on after cancelling, since the closing message
        // must still be taken; left in the queue, it would end the next menu's wait at once.
        if (!message_get(msg)) {
            quit = true;
            x11::run([](Display* display) { x11::menu_window_cancel(display); });
        } else if (msg.window == 0 && msg.id == menu_closed) {
            break;
        } else {
            message_dispatch(msg);
        }
    }
    // Posted only after the loop, or message_get here would receive it again.
    if (quit) thread_post(this_thread_queue(), message_quit, 0, 0);
    return static_cast<int32_t>(msg.wparam);
}

}  // namespace

menu_handle menu_create() {
    Menus& all = Menus::instance();
    std::lock_guard<std::mutex> guard(all.mutex);
    const menu_handle menu = all.next;
    all.next += 4;
    // Indexing creates the empty item list.
    all.menus[menu];
    return menu;
}

bool menu_insert(menu_handle menu, uint32_t before, bool by_position, const char* text,
                 uint32_t identifier) {
    Menus& all = Menus::instance();
    std::lock_guard<std::mutex> guard(all.mutex);
    auto it = all.menus.find(menu);
    if (it == all.menus.end()) return false;
    std::vector<Item>& items = it->second;
    // With 3 items, a position of 7 becomes 3, the end. When searching by identifier, this place
    // is replaced by the first match, and no match inserts nothing.
    auto place = items.begin() + std::min<size_t>(before, items.size());
    if (!by_position) {
        place = std::find_if(items.begin(), items.end(),
                             [before](const Item& item) { return item.identifier == before; });
        if (place == items.end()) return false;
    }
    items.insert(place, Item{text ? text : "", identifier});
    return true;
}

bool menu_destroy(menu_handle menu) {
    Menus& all = Menus::instance();
    std::lock_guard<std::mutex> guard(all.mutex);
    return all.menus.erase(menu) > 0;
}

int32_t menu_track(menu_handle menu, int32_t x, int32_t y, window_handle owner) {
    std::vector<Item> items;
    // The order matters: the window opens only once the menu and owner are known to exist, and the
    // wait starts only if it opened, since otherwise no closing message would come.
    if (!copy_items(menu, items) || !window_exists(owner) || !show(items, x, y, this_thread_queue()))
        return 0;
    const int chosen = wait_for_choice();
    return chosen < 0 ? 0 : static_cast<int32_t>(items[chosen].identifier);
}

}  // namespace platform
