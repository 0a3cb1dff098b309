/*
 * Shows tray icons by publishing each as a StatusNotifierItem on a bus connection of its own and
 * registering it with the desktop's watcher. The public functions may be called from other
 * threads; they hand their work to the bus thread, which owns the map of items, and wait for it.
 * An add stays open until the watcher answers, the call times out or the bus goes away. Requests
 * from the desktop travel the other way, as button messages posted to the window that owns the
 * icon.
 */
#include "platform/desktop/linux/dbus/status_notifier.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/linux/dbus/session_bus.h"
#include "platform/desktop/linux/dbus/status_notifier_menu.h"
#include "platform/desktop/tray_mouse_messages.h"
#include "platform/process/executable_path.h"
#include "platform/sync/never_destroyed.h"

namespace platform {
namespace {

// The items can share this one path because each has its own connection.
const char* const item_path = "/StatusNotifierItem";
const char* const item_interface = "org.kde.StatusNotifierItem";
const char* const watcher_name = "org.kde.StatusNotifierWatcher";
const char* const watcher_path = "/StatusNotifierWatcher";
constexpr uint64_t watcher_timeout_us = 5 * 1000 * 1000;

struct Item;
void post_click(const Item& item, int32_t button_down);
std::string program_name();

// An item must stay at one address: the menu's callback captures this, and the vtable and the
// registration call carry the item as userdata. The map therefore holds items through unique_ptr.
struct Item {
    Item(WindowHandle owner, uint32_t identifier, uint32_t callback_message, const MonochromeIcon* image,
         const char* tip)
        : owner(owner), identifier(identifier), callback_message(callback_message), image(image),
          tip(tip ? tip : ""), menu([this] { post_click(*this, right_down); }, program_name()) {}

    WindowHandle owner;
    uint32_t identifier;
    uint32_t callback_message;
    // Neither copied nor owned: get_property reads the pixels at each request for IconPixmap, so
    // the image must outlast the item. Null gives an empty image list.
    const MonochromeIcon* image;
    std::string tip;
    std::string name;  // the well-known bus name the watcher knows the item by
    sd_bus* connection = nullptr;
    // While the watcher has not yet answered the registration:
    StatusNotifierAddResult* outcome = nullptr;
    bus::Finisher registered;
    StatusNotifierMenu menu;
};

using ItemKey = std::pair<WindowHandle, uint32_t>;

// Touched only on the bus thread.
std::map<ItemKey, std::unique_ptr<Item>>& items() {
    // The bus thread runs until the process ends, so destroying the map at exit could take it away
    // while that thread still uses it.
    static NeverDestroyed<std::map<ItemKey, std::unique_ptr<Item>>> all;
    return *all;
}

Item* find_item(WindowHandle window, uint32_t identifier) {
    auto it = items().find({window, identifier});
    return it == items().end() ? nullptr : it->second.get();
}

// Closing the connection drops the item's name, which is how the watcher
// learns that the item is gone.
void drop(const Item& item) {
    // The connection goes before the item, because its callbacks carry the item's address. It is
    // null when opening it failed, which sd-bus accepts here.
    sd_bus_flush_close_unref(item.connection);
    items().erase({item.owner, item.identifier});
}

std::string program_name() {
    const std::string path = executable_path();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
    const std::string name = path.substr(path.rfind('/') + 1);
    return name.empty() ? "vokserver" : name;
}

// ARGB32 in network byte order. A pixel that inverts the background on a
// desktop of one-bit icons has no background to invert here; it shows white,
// as it does on the usual dark panel.
std::vector<uint8_t> argb32(const MonochromeIcon& image) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const IconPixel pixel = image.pixel(x, y);
            // Four bytes a pixel, row by row, alpha first whatever the host's byte order: white is
            // FF FF FF FF, black FF 00 00 00 and background 00 00 00 00.
            const uint8_t alpha = pixel == IconPixel::background ? 0 : 0xFF;
            const uint8_t grey = pixel == IconPixel::white || pixel == IconPixel::inverted_background ? 0xFF : 0;
            pixels.insert(pixels.end(), {alpha, grey, grey, grey});
        }
    return pixels;
}

// An array of (width, height, pixels) images: the icon's one, or none.
int append_pixmaps(sd_bus_message* reply, const MonochromeIcon* image) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    if (r >= 0 && image) {
        const std::vector<uint8_t> pixels = argb32(*image);
        r = sd_bus_message_open_container(reply, 'r', "iiay");
        if (r >= 0) r = sd_bus_message_append(reply, "ii", image->width, image->height);
        if (r >= 0) r = sd_bus_message_append_array(reply, 'y', pixels.data(), pixels.size());
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

// The tip is the tooltip's title; it has no icon of its own and no description.
int append_tooltip(sd_bus_message* reply, const Item& item) {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = append_pixmaps(reply, nullptr);
    if (r >= 0) r = sd_bus_message_append(reply, "ss", item.tip.c_str(), "");
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

int get_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                 void* userdata, sd_bus_error*) {
    const Item& item = *static_cast<const Item*>(userdata);
    const std::string name = property;
    if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (name == "Id" || name == "Title") return sd_bus_message_append(reply, "s", program_name().c_str());
    if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
    if (name == "Menu") return sd_bus_message_append(reply, "o", status_notifier_menu_path);
    if (name == "ToolTip") return append_tooltip(reply, item);
    if (name == "IconPixmap") return append_pixmaps(reply, item.image);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return append_pixmaps(reply, nullptr);
    // The names that get this far are declared as strings in item_vtable. A new property of
    // another type needs a branch above, or its value would not match the declared signature.
    return sd_bus_message_append(reply, "s", "");  // no icon names: the pixmap is the icon
}

// The desktop's request arrives as the button going down and up on the icon;
// a full queue refuses the click (no button goes up that never went down).
void post_click(const Item& item, int32_t button_down) {
    if (window_post(item.owner, item.callback_message, item.identifier, button_down)) {
        // Relies on each button's up message being numbered one above its down message.
        window_post(item.owner, item.callback_message, item.identifier, button_down + 1);
    }
}

int click(sd_bus_message* call, void* userdata, int32_t button_down) {
    Item& item = *static_cast<Item*>(userdata);
    status_notifier_menu_forget(item.menu);
    // The reply does not wait for the window to handle the click. A menu the window opens in
    // answer needs the bus thread, so it comes after this handler has returned.
    post_click(item, button_down);
    return sd_bus_reply_method_return(call, "");
}

int on_activate(sd_bus_message* call, void* userdata, sd_bus_error*) { return click(call, userdata, left_down); }
int on_secondary_activate(sd_bus_message* call, void* userdata, sd_bus_error*) {
    return click(call, userdata, middle_down);
}
int on_context_menu(sd_bus_message* call, void* userdata, sd_bus_error*) { return click(call, userdata, right_down); }
// Answered so that the desktop gets no error, but nothing is posted to the window.
int on_scroll(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

// Offset 0 gives get_property the userdata itself, the Item, and not the address of a field in it.
#define ITEM_PROPERTY(name, type, flags) SD_BUS_PROPERTY(name, type, get_property, 0, flags)
// Tells clients that the value stays the same while the object exists. A property that is to
// change needs another flag, as ToolTip has, because sd_bus_emit_properties_changed refuses a
// constant one.
constexpr uint64_t fixed = SD_BUS_VTABLE_PROPERTY_CONST;

const sd_bus_vtable item_vtable[] = {
    SD_BUS_VTABLE_START(0),
    ITEM_PROPERTY("Category", "s", fixed),
    ITEM_PROPERTY("Id", "s", fixed),
    ITEM_PROPERTY("Title", "s", fixed),
    ITEM_PROPERTY("Status", "s", fixed),
    ITEM_PROPERTY("WindowId", "i", fixed),
    ITEM_PROPERTY("ItemIsMenu", "b", fixed),
    ITEM_PROPERTY("Menu", "o", fixed),
    ITEM_PROPERTY("IconName", "s", fixed),
    ITEM_PROPERTY("IconThemePath", "s", fixed),
    ITEM_PROPERTY("IconPixmap", "a(iiay)", fixed),
    ITEM_PROPERTY("OverlayIconName", "s", fixed),
    ITEM_PROPERTY("OverlayIconPixmap", "a(iiay)", fixed),
    ITEM_PROPERTY("AttentionIconName", "s", fixed),
    ITEM_PROPERTY("AttentionIconPixmap", "a(iiay)", fixed),
    ITEM_PROPERTY("AttentionMovieName", "s", fixed),
    ITEM_PROPERTY("ToolTip", "(sa(iiay)ss)", SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("Activate", "ii", "", on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", on_secondary_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", on_context_menu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", on_scroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// The bus went away under one item, so under all of them: every window that
// had items gets one quit message.
int on_incoming(sd_bus_message* message, void*, sd_bus_error*) {
    // sd-bus makes this signal itself when a connection ends. Returning 0 lets other messages go
    // on to their handlers.
    if (!sd_bus_message_is_signal(message, "org.freedesktop.DBus.Local", "Disconnected")) return 0;
    std::set<WindowHandle> owners;
    while (!items().empty()) {
        const Item& item = *items().begin()->second;
        owners.insert(item.owner);
        // The add of this item is still waiting. Its outcome is written before registered wakes
        // the caller, whose local variable the pointer refers to.
        if (item.outcome) {
            *item.outcome = StatusNotifierAddResult::no_watcher;
            item.registered();
        }
        drop(item);
    }
    for (WindowHandle owner : owners) window_post(owner, message_quit, 0, 0);
    return 1;
}

// The watcher's answer ends the add: an error (none on the bus, or it
// refused) leaves the icon to the X11 tray.
int on_registered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    Item& item = *static_cast<Item*>(userdata);
    // A watcher that stays silent for watcher_timeout_us ends up here too, as sd-bus then delivers
    // a method error.
    const bool accepted = !sd_bus_message_is_method_error(reply, nullptr);
    *item.outcome = accepted ? StatusNotifierAddResult::added : StatusNotifierAddResult::no_watcher;
    // Copied because drop destroys the item and its finisher. The item's own fields are cleared so
    // that a later disconnect does not finish the task a second time.
    const bus::Finisher registered = item.registered;
    item.outcome = nullptr;
    item.registered = nullptr;
    if (!accepted) drop(item);
    // Comes last because it wakes the caller: by now the outcome is written and a refused item is
    // out of the map.
    registered();
    return 1;
}

std::string next_item_name() {
    static std::atomic<unsigned> count{0};
    // In process 4711 the first two names end in -4711-1 and -4711-2. An item that is removed and
    // added again gets a new name.
    return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

// Asks the watcher to take the item; a watcher that is not running is not
// started for it.
int request_registration(Item& item) {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(item.connection, &call, watcher_name, watcher_path, watcher_name,
                                           "RegisterStatusNotifierItem");
    if (r >= 0) r = sd_bus_message_append(call, "s", item.name.c_str());
    if (r >= 0) r = sd_bus_message_set_auto_start(call, 0);
    // With no slot asked for, the pending call belongs to the connection, so closing that in drop
    // also gives up the callback that would use the item.
    if (r >= 0) r = sd_bus_call_async(item.connection, nullptr, call, on_registered, &item, watcher_timeout_us);
    sd_bus_message_unref(call);
    return r;
}

// Opens the item's own connection, publishes the item under its name and
// sends the registration; the answer comes to on_registered.
int publish(sd_event* loop, Item& item) {
    // The order matters: the object and its menu are in place before the name is taken, and the
    // name before the watcher hears of it, so that whoever looks the item up finds it complete.
    int r = sd_bus_open_user(&item.connection);
    if (r >= 0) r = sd_bus_attach_event(item.connection, loop, SD_EVENT_PRIORITY_NORMAL);
    if (r >= 0) r = sd_bus_add_filter(item.connection, nullptr, on_incoming, nullptr);
    if (r >= 0) r = sd_bus_add_object_vtable(item.connection, nullptr, item_path, item_interface, item_vtable, &item);
    if (r >= 0) r = status_notifier_menu_publish(item.connection, item.menu);
    if (r >= 0) r = sd_bus_request_name(item.connection, item.name.c_str(), 0);
    if (r >= 0) r = request_registration(item);
    return r;
}

void add_on_bus(sd_event* loop, std::unique_ptr<Item> icon, StatusNotifierAddResult& outcome,
                const bus::Finisher& finish) {
    const ItemKey key{icon->owner, icon->identifier};
    // Stands when the key is already in use; finish is due on that path too, or the caller would
    // go on waiting.
    outcome = StatusNotifierAddResult::refused;
    if (items().count(key)) return finish();
    Item& item = *icon;
    items().emplace(key, std::move(icon));
    item.name = next_item_name();
    item.outcome = &outcome;
    item.registered = finish;
    // The task stays open for on_registered or on_incoming to finish. Calling finish here would
    // let the caller return while its outcome is still to be written.
    if (publish(loop, item) >= 0) return;
    outcome = StatusNotifierAddResult::no_watcher;
    drop(item);
    finish();
}

}  // namespace

StatusNotifierAddResult status_notifier_add(WindowHandle window, uint32_t identifier,
                                               uint32_t callback_message, const MonochromeIcon* image,
                                               const char* tip) {
    // Remains the answer when the bus thread cannot be started and the task never runs.
    auto outcome = StatusNotifierAddResult::no_watcher;
    bus::run([&](sd_event* loop, const bus::Finisher& finish) {
        add_on_bus(loop, std::make_unique<Item>(window, identifier, callback_message, image, tip), outcome, finish);
    });
    return outcome;
}

bool status_notifier_set_tip(WindowHandle window, uint32_t identifier, const char* tip) {
    bool found = false;
    bus::run_now([&](sd_event*) {
        Item* item = find_item(window, identifier);
        if (!(found = item != nullptr)) return;
        // Set before the signals, because sd_bus_emit_properties_changed fetches the new value
        // through get_property and sends it along.
        item->tip = tip ? tip : "";
        sd_bus_emit_signal(item->connection, item_path, item_interface, "NewToolTip", "");
        sd_bus_emit_properties_changed(item->connection, item_path, item_interface, "ToolTip", nullptr);
    });
    return found;
}

bool status_notifier_menu_open(WindowHandle owner, const std::vector<std::string>& texts,
                               const std::function<void(int chosen)>& closed) {
    bool opened = false;
    if (!bus::started()) return false;  // no item was ever added
    bus::run_now([&](sd_event*) {
        Item* asked = nullptr;
        // Several icons of one window may have a request open; the latest wins, so of request
        // orders 3 and 5 the item with 5 shows the menu.
        for (const auto& [key, item] : items())
            if (key.first == owner && item->menu.state == StatusNotifierMenu::Phase::requested &&
                (!asked || item->menu.request_order > asked->menu.request_order))
                asked = item.get();
        if ((opened = asked != nullptr)) status_notifier_menu_show(asked->menu, texts, closed);
    });
    return opened;
}

void status_notifier_menu_cancel(WindowHandle owner) {
    bus::run_now([owner](sd_event*) {
        for (const auto& [key, item] : items())
            if (key.first == owner) status_notifier_menu_end(item->menu, -1);
    });
}

bool status_notifier_remove(WindowHandle window, uint32_t identifier) {
    bool found = false;
    bus::run_now([&](sd_event*) {
        Item* item = find_item(window, identifier);
        // The result is taken from the pointer before drop destroys the item; an unknown pair
        // changes nothing and gives false.
        if ((found = item != nullptr)) drop(*item);
    });
    return found;
}

}  // namespace platform
