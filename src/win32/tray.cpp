// Tray icons: the one hidden window `tray_window` that owns them all, whose
// every message reaches the script's trayCB, and the icon records.
#include <cstring>
#include <set>

#include "host/lua_gil.h"
#include "host/script_api.h"
#include "host/script_callback.h"
#include "platform/desktop/monochrome_icon.h"
#include "platform/desktop/notification_area.h"
#include "platform/sync/never_destroyed.h"
#include "platform/window/message_queue.h"
#include "win32/win32_library.h"

namespace {

constexpr uint32_t notify_message = 1, notify_icon = 2, notify_tip = 4;
constexpr uint32_t tray_message = platform::message_user + 1;
constexpr size_t tip_size = 64;

// One icon as added to the tray. Records stay allocated after removal, so
// one a script still holds stays valid.
struct TrayIconRecord {
    platform::WindowHandle window;
    int32_t identifier;
    uint32_t flags;
    uint32_t callback_message;
    const platform::MonochromeIcon* icon;
    char tip[tip_size];
};

platform::WindowHandle tray_window = 0;
uint8_t tray_icon_bits[1024];
// Every record handed to the script; only these are ever looked at. Guarded by lua_gil.
std::set<const TrayIconRecord*>& live_records() {
    static platform::NeverDestroyed<std::set<const TrayIconRecord*>> records;
    return *records;
}

struct TrayMessage {
    platform::WindowHandle window;
    uint32_t message;
    uint32_t wparam;
    int32_t lparam;
};

int push_tray_message(lua_State* coroutine, const void* context) {
    const auto* args = static_cast<const TrayMessage*>(context);
    lua_pushlightuserdata(coroutine, reinterpret_cast<void*>(args->window));
    lua_pushnumber(coroutine, args->message);
    lua_pushnumber(coroutine, args->wparam);
    lua_pushnumber(coroutine, args->lparam);
    return 4;
}

int32_t tray_window_proc(platform::WindowHandle window, uint32_t message, uint32_t wparam,
                         int32_t lparam) {
    const TrayMessage args{window, message, wparam, lparam};
    script_callback(&window, "trayCB", push_tray_message, &args, "trayCB error : ");
    return 1;
}

// The window is never shown. It also hears of users logging on and off
// where the desktop tells of them.
void create_tray_window(const char* class_name) {
    platform::window_class_register(module_instance, class_name, tray_window_proc);
    tray_window = platform::window_create(module_instance, class_name);
    if (tray_window) platform::window_watch_sessions(tray_window);
}

// Copies at most 63 characters and zero-fills the rest of the field.
void set_tip(TrayIconRecord* record, const char* tip) {
    std::memset(record->tip, 0, tip_size);
    std::strncpy(record->tip, tip ? tip : "", tip_size - 1);
}

// A white-on-black pattern of one bit per pixel: 0xEF leaves columns 3, 11,
// 19 and 27 of each row black and inverts the background elsewhere.
const platform::MonochromeIcon* create_tray_icon() {
    std::memset(tray_icon_bits, 0xEF, sizeof tray_icon_bits);
    return platform::monochrome_icon_create(32, 32, tray_icon_bits, tray_icon_bits);
}

// The desktop may take its time to answer (the watcher of a StatusNotifierItem
// is another program), so other script threads run meanwhile. The record is
// not yet the script's, so nothing else can reach it.
bool shell_add(const TrayIconRecord* record) {
    return without_lua_gil([record] {
        return platform::notification_icon_add(record->window, static_cast<uint32_t>(record->identifier),
                                               record->callback_message, record->icon, record->tip);
    });
}

// Applies what the record's flags mark as changed; only the tip ever changes.
// The desktop may take its time, so other script threads run meanwhile; they
// may change the record then, so the call works on a copy.
void shell_modify(const TrayIconRecord* record) {
    if (!(record->flags & notify_tip)) return;
    const TrayIconRecord copy = *record;
    without_lua_gil([&copy] {
        platform::notification_icon_set_tip(copy.window, static_cast<uint32_t>(copy.identifier), copy.tip);
    });
}

TrayIconRecord* find_record(void* handle) {
    auto* record = static_cast<TrayIconRecord*>(handle);
    return live_records().count(record) ? record : nullptr;
}

int TrayIconAdd(lua_State* L) {
    const char* class_name = arg_text(L, 1);
    if (!tray_window) create_tray_window(class_name ? class_name : "");
    auto* record = new TrayIconRecord{};
    record->window = tray_window;
    record->identifier = arg_int(L, 2);
    record->icon = create_tray_icon();
    record->callback_message = tray_message;
    set_tip(record, arg_text(L, 4));
    record->flags = notify_message | notify_icon | notify_tip;
    if (!shell_add(record)) {
        delete record;
        return 0;
    }
    live_records().insert(record);
    lua_settop(L, 0);
    lua_pushlightuserdata(L, record);
    return 1;
}

int TrayIconTip(lua_State* L) {
    TrayIconRecord* record = find_record(arg_handle(L, 1));
    if (!record) return 0;
    set_tip(record, arg_text(L, 2));
    record->flags = notify_tip;
    shell_modify(record);
    return 0;
}

int TrayIconRemove(lua_State* L) {
    const TrayIconRecord* record = find_record(arg_handle(L, 1));
    if (!record) return 0;
    const platform::WindowHandle window = record->window;
    const auto identifier = static_cast<uint32_t>(record->identifier);
    without_lua_gil([=] { platform::notification_icon_remove(window, identifier); });
    return 0;
}

}  // namespace

const luaL_Reg tray_functions[] = {
    {"TrayIconTip", TrayIconTip},
    {"TrayIconAdd", TrayIconAdd},
    {"TrayIconRemove", TrayIconRemove},
    {nullptr, nullptr},
};
