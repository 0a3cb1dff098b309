/*
 * Exports a tray item's menu over D-Bus and turns the desktop's calls on it into a right click for
 * the script and a result for its PopupMenu. A menu goes from idle to requested when the desktop
 * asks for the root, to showing when status_notifier_menu_show brings the texts, and back to idle
 * through status_notifier_menu_end or status_notifier_menu_forget. A held call exists only while
 * requested and the wait for a late click only while showing, so the two share one timer. Nothing
 * here locks, as all of it shares the menu's state on one thread.
 */
#include "platform/desktop/linux/dbus/status_notifier_menu.h"

#include <cstring>
#include <time.h>
#include <utility>

namespace platform {

const char* const status_notifier_menu_path = "/MenuBar";

namespace {

using Menu = StatusNotifierMenu;

const char* const menu_interface = "com.canonical.dbusmenu";
constexpr uint32_t protocol_version = 3;
constexpr uint64_t timer_accuracy_us = 1000;

Menu& menu_of(void* userdata) { return *static_cast<Menu*>(userdata); }

// sd_event_source_disable_unref takes null and returns null, so this may run with no timer set and
// leaves the field ready for the next one.
void stop_timer(Menu& menu) { menu.timer = sd_event_source_disable_unref(menu.timer); }

int on_timer(sd_event_source*, uint64_t, void* userdata);

// Fires once, as sd-event's time sources do by default; a timer already running is replaced.
void start_timer(Menu& menu, uint64_t delay_us) {
    stop_timer(menu);
    sd_event_add_time_relative(sd_bus_get_event(menu.connection), &menu.timer, CLOCK_MONOTONIC, delay_us,
                               timer_accuracy_us, on_timer, &menu);
}

// AboutToShow answers whether the layout changed; its group form lists the
// items whose layout changed (the root or none) and the unknown ones.
int reply_about_to_show(sd_bus_message* call, const MenuLayout& layout, bool updated) {
    if (std::strcmp(sd_bus_message_get_member(call), "AboutToShow") == 0)
        return sd_bus_reply_method_return(call, "b", updated);
    MenuIds ids, unknown;
    // The handler has read the ids already, so the message goes back to its start before they are
    // read again. Asked for 0 and 99 after a change, with no item 99 in the layout, the answer is
    // [0] and [99].
    int r = sd_bus_message_rewind(call, 1);
    if (r >= 0) r = read_menu_ids(call, ids);
    if (r < 0) return r;
    for (const int32_t id : ids)
        if (!layout.has_item(id)) unknown.push_back(id);
    return reply_menu_ids(call, {updated ? MenuIds{0} : MenuIds{}, unknown});
}

// Gives the waiting call its one answer: `held` is null afterwards, so a later caller finds
// nothing to answer.
void answer_held(Menu& menu, bool updated) {
    if (!menu.held) return;
    stop_timer(menu);
    reply_about_to_show(menu.held, menu.layout, updated);
    menu.held = sd_bus_message_unref(menu.held);
}

// A new showing ends a PopupMenu still waiting on the last one.
void request(Menu& menu) {
    // Shared by the menus of all items, so that the requests of different items can be compared.
    static uint64_t requests = 0;
    status_notifier_menu_end(menu, -1);
    answer_held(menu, false);
    menu.state = Menu::Phase::requested;
    menu.request_order = ++requests;
    // An early choice belongs to one request; left in place it would end the next menu as soon as
    // that came.
    menu.ended_early.reset();
    menu.ask_script();
}

int on_timer(sd_event_source*, uint64_t, void* userdata) {
    Menu& menu = menu_of(userdata);
    // With a call held, this is the end of the answer wait: the desktop goes on with the old
    // layout, and the menu stays requested for a PopupMenu that comes later. Otherwise it is the
    // end of the grace after "closed", and no click came.
    if (menu.held)
        answer_held(menu, false);
    else
        status_notifier_menu_end(menu, -1);
    return 0;
}

// The answer waits for the script's PopupMenu, a bounded time.
int hold(Menu& menu, sd_bus_message* call) {
    // Comes first because it answers an older held call, which the lines below would overwrite,
    // and stops that call's timer.
    request(menu);
    menu.announced = true;
    // sd-bus drops its own reference once the handler returns; this one keeps the call for the
    // later answer.
    menu.held = sd_bus_message_ref(call);
    start_timer(menu, menu_answer_wait_us);
    // A positive result tells sd-bus that the call is handled, though its reply is still to come.
    return 1;
}

int on_about_to_show(sd_bus_message* call, void* userdata, sd_bus_error*) {
    int32_t id = 0;
    const int r = sd_bus_message_read(call, "i", &id);
    if (r < 0) return r;
    // Only the root, id 0, asks the script; for other ids the answer is that nothing changed.
    return id == 0 ? hold(menu_of(userdata), call) : sd_bus_reply_method_return(call, "b", 0);
}

int on_about_to_show_group(sd_bus_message* call, void* userdata, sd_bus_error*) {
    MenuIds ids;
    const int r = read_menu_ids(call, ids);
    if (r < 0) return r;
    for (const int32_t id : ids)
        if (id == 0) return hold(menu_of(userdata), call);
    return reply_about_to_show(call, menu_of(userdata).layout, false);
}

void handle_event(Menu& menu, int32_t id, const std::string& event) {
    if (id == 0 && event == "opened") {
        // An "opened" that follows AboutToShow belongs to the same showing and must not cause a
        // second right click; one that comes alone is itself the request.
        const bool asked_already = menu.announced && menu.state != Menu::Phase::idle;
        menu.announced = false;
        if (!asked_already) request(menu);
    } else if (id == 0 && event == "closed") {
        menu.announced = false;
        // The click may still follow, so the PopupMenu ends with -1 only if the grace time passes
        // without one.
        if (menu.state == Menu::Phase::showing) start_timer(menu, menu_choice_grace_us);
        // A click recorded before the close is kept, and one that comes after it replaces this -1.
        if (menu.state == Menu::Phase::requested && !menu.ended_early) menu.ended_early = -1;
    } else if (id > 0 && event == "clicked") {
        // While requested, the call below does nothing, so the choice is kept for
        // status_notifier_menu_show; while showing, it goes straight to the PopupMenu.
        if (menu.state == Menu::Phase::requested) menu.ended_early = menu.layout.index_of(id);
        status_notifier_menu_end(menu, menu.layout.index_of(id));
    }
}

// Reads the (id, event) that begin an event; its data and time are not used.
int read_event(sd_bus_message* call, int32_t& id, std::string& event) {
    const char* name = nullptr;
    const int r = sd_bus_message_read(call, "is", &id, &name);
    if (r >= 0) event = name;
    return r;
}

int on_event(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    Menu& menu = menu_of(userdata);
    int32_t id = 0;
    std::string event;
    const int r = read_event(call, id, event);
    if (r < 0) return r;
    if (!menu.layout.has_item(id)) return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
    handle_event(menu, id, event);
    return sd_bus_reply_method_return(call, "");
}

// Unlike in on_event, an unknown id does not fail the call: the other events are still handled and
// the unknown ids are returned.
int on_event_group(sd_bus_message* call, void* userdata, sd_bus_error*) {
    Menu& menu = menu_of(userdata);
    MenuIds unknown;
    int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
    // Entering a struct gives 0 at the end of the array, which ends the loop without an error.
    while (r >= 0 && (r = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
        int32_t id = 0;
        std::string event;
        r = read_event(call, id, event);
        // sd-bus refuses to leave a struct that has unread members, so the data and time are
        // skipped first.
        if (r >= 0) r = sd_bus_message_skip(call, "vu");
        if (r >= 0) r = sd_bus_message_exit_container(call);
        if (r < 0) break;
        if (menu.layout.has_item(id))
            handle_event(menu, id, event);
        else
            unknown.push_back(id);
    }
    return r < 0 ? r : reply_menu_ids(call, {unknown});
}

int on_get_layout(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    return reply_layout(call, menu_of(userdata).layout, error);
}
int on_get_group_properties(sd_bus_message* call, void* userdata, sd_bus_error*) {
    return reply_group_properties(call, menu_of(userdata).layout);
}
int on_get_property(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    return reply_property(call, menu_of(userdata).layout, error);
}

// The last return answers for whatever name is left, so a property added to the vtable needs its
// own branch before it.
int get_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    const std::string name = property;
    if (name == "Version") return sd_bus_message_append(reply, "u", protocol_version);
    if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
    return sd_bus_message_append(reply, "as", 0);  // IconThemePath: the items have no icons
}

#define MENU_PROPERTY(name, type) SD_BUS_PROPERTY(name, type, get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST)
#define MENU_METHOD(name, in, out, handler) SD_BUS_METHOD(name, in, out, handler, SD_BUS_VTABLE_UNPRIVILEGED)

const sd_bus_vtable menu_vtable[] = {
    SD_BUS_VTABLE_START(0),
    MENU_PROPERTY("Version", "u"),
    MENU_PROPERTY("TextDirection", "s"),
    MENU_PROPERTY("Status", "s"),
    MENU_PROPERTY("IconThemePath", "as"),
    MENU_METHOD("GetLayout", "iias", "u(ia{sv}av)", on_get_layout),
    MENU_METHOD("GetGroupProperties", "aias", "a(ia{sv})", on_get_group_properties),
    MENU_METHOD("GetProperty", "is", "v", on_get_property),
    MENU_METHOD("Event", "isvu", "", on_event),
    MENU_METHOD("EventGroup", "a(isvu)", "ai", on_event_group),
    MENU_METHOD("AboutToShow", "i", "b", on_about_to_show),
    MENU_METHOD("AboutToShowGroup", "ai", "aiai", on_about_to_show_group),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

StatusNotifierMenu::~StatusNotifierMenu() {
    status_notifier_menu_end(*this, -1);
    stop_timer(*this);
    sd_bus_message_unref(held);
}

int status_notifier_menu_publish(sd_bus* connection, StatusNotifierMenu& menu) {
    menu.connection = connection;
    // No slot is kept, so the registration lasts as long as the connection, and `menu` must stay
    // at its address until then.
    return sd_bus_add_object_vtable(connection, nullptr, status_notifier_menu_path, menu_interface, menu_vtable,
                                    &menu);
}

void status_notifier_menu_show(StatusNotifierMenu& menu, const std::vector<std::string>& texts,
                               std::function<void(int chosen)> closed) {
    const bool changed = menu_layout_replace(menu.layout, texts);
    if (changed)
        sd_bus_emit_signal(menu.connection, status_notifier_menu_path, menu_interface, "LayoutUpdated", "ui",
                           menu.layout.revision, 0);
    // State and callback are set before the early choice is looked at, because
    // status_notifier_menu_end acts only on a showing menu. If index 2 was chosen early and the
    // layout is unchanged, `closed` gets 2 at once; if it changed, -1.
    menu.state = StatusNotifierMenu::Phase::showing;
    menu.closed = std::move(closed);
    answer_held(menu, changed);
    // A choice made before the menu came counts only if it was made in this menu.
    if (menu.ended_early) status_notifier_menu_end(menu, changed ? -1 : *menu.ended_early);
}

void status_notifier_menu_forget(StatusNotifierMenu& menu) {
    // Ends a showing menu and leaves it idle; what follows is for a request still unanswered,
    // which has no callback to tell.
    status_notifier_menu_end(menu, -1);
    if (menu.state != StatusNotifierMenu::Phase::requested) return;
    answer_held(menu, false);
    menu.state = StatusNotifierMenu::Phase::idle;
}

void status_notifier_menu_end(StatusNotifierMenu& menu, int chosen) {
    if (menu.state != StatusNotifierMenu::Phase::showing) return;
    stop_timer(menu);
    menu.state = StatusNotifierMenu::Phase::idle;
    // The callback is taken out, with the state already idle, before it runs: a call that leads
    // back here finds nothing to end, and `closed` runs once.
    const std::function<void(int)> closed = std::move(menu.closed);
    menu.closed = nullptr;
    closed(chosen);
}

}  // namespace platform
