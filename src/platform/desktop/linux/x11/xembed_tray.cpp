#include "platform/desktop/linux/x11/xembed_tray.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/linux/x11/x_display.h"
#include "platform/desktop/linux/x11/x_popup_window.h"
#include "platform/desktop/tray_mouse_messages.h"
#include "platform/sync/never_destroyed.h"

namespace platform {
namespace {

constexpr int icon_size = 32;
constexpr long double_click_ms = 500;
constexpr long system_tray_request_dock = 0;
constexpr long xembed_mapped = 1;
constexpr int tip_margin = 3;

struct Icon {
    WindowHandle owner;
    uint32_t identifier;
    uint32_t callback_message;
    const MonochromeIcon* image;
    std::string tip;
    Window window = 0;
    Window tip_window = 0;
    int width = icon_size;
    int height = icon_size;
    unsigned last_button = 0;  // of the last press that may start a double click
    Time last_press = 0;
};

using IconKey = std::pair<WindowHandle, uint32_t>;

// Touched only on the display thread.
std::map<IconKey, std::unique_ptr<Icon>>& icons() {
    static NeverDestroyed<std::map<IconKey, std::unique_ptr<Icon>>> all;
    return *all;
}

void forget_all_icons() {
    std::set<WindowHandle> owners;
    for (auto& entry : icons()) owners.insert(entry.first.first);
    icons().clear();
    for (WindowHandle owner : owners) window_post(owner, message_quit, 0, 0);
}

Window tray_owner(Display* display) {
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
}

void set_name(Display* display, Window window, const std::string& name) {
    XStoreName(display, window, name.c_str());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
}

void draw_points(Display* display, Window window, GC gc, std::vector<XPoint>& points) {
    if (!points.empty()) XDrawPoints(display, window, gc, points.data(), static_cast<int>(points.size()), CoordModeOrigin);
}

// The pattern sits in the middle of whatever size the tray gave the icon.
void draw_icon(Display* display, const Icon& icon) {
    XClearWindow(display, icon.window);
    const MonochromeIcon& image = *icon.image;
    const int left = (icon.width - image.width) / 2, top = (icon.height - image.height) / 2;
    std::vector<XPoint> black, white, inverted;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const XPoint point{static_cast<short>(left + x), static_cast<short>(top + y)};
            switch (image.pixel(x, y)) {
                case IconPixel::black: black.push_back(point); break;
                case IconPixel::white: white.push_back(point); break;
                case IconPixel::inverted_background: inverted.push_back(point); break;
                case IconPixel::background: break;
            }
        }
    const int screen = DefaultScreen(display);
    GC gc = XCreateGC(display, icon.window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, screen));
    draw_points(display, icon.window, gc, black);
    XSetForeground(display, gc, WhitePixel(display, screen));
    draw_points(display, icon.window, gc, white);
    XSetFunction(display, gc, GXinvert);
    draw_points(display, icon.window, gc, inverted);
    XFreeGC(display, gc);
}

void hide_tip(Display* display, Icon& icon) {
    if (!icon.tip_window) return;
    x11::unwatch(icon.tip_window);
    XDestroyWindow(display, icon.tip_window);
    icon.tip_window = 0;
}

void show_tip(Display* display, Icon& icon, int x, int y) {
    hide_tip(display, icon);
    if (icon.tip.empty()) return;
    const x11::TextExtent text = x11::measure_text(display, icon.tip);
    icon.tip_window = x11::create_popup_window(
        display, x + 12, y + 18, text.width + 2 * tip_margin,
        text.ascent + text.descent + 2 * tip_margin, ExposureMask, "VokserverTip");
    set_name(display, icon.tip_window, icon.tip);
    Icon* shown = &icon;
    x11::watch(icon.tip_window, [display, shown](const XEvent& event) {
        if (event.type == Expose && event.xexpose.count == 0)
            x11::draw_text(display, shown->tip_window, tip_margin,
                           tip_margin + x11::measure_text(display, shown->tip).ascent, shown->tip);
    });
    XMapRaised(display, icon.tip_window);
}

int32_t button_message(unsigned button, int step) {  // step: 0 down, 1 up, 2 double click
    switch (button) {
        case Button1: return left_down + step;
        case Button3: return right_down + step;
        case Button2: return middle_down + step;
        default: return 0;
    }
}

// A second press of the same button soon after the first is a double click;
// the press after a double click starts afresh.
int32_t press_message(Icon& icon, const XButtonEvent& press) {
    const bool second = press.button == icon.last_button &&
                        press.time - icon.last_press <= static_cast<Time>(double_click_ms);
    icon.last_button = second ? 0 : press.button;
    icon.last_press = press.time;
    return button_message(press.button, second ? 2 : 0);
}

void report(const Icon& icon, int32_t mouse_message) {
    if (mouse_message) window_post(icon.owner, icon.callback_message, icon.identifier, mouse_message);
}

void handle_icon_event(Display* display, Icon& icon, const XEvent& event) {
    switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0) draw_icon(display, icon);
            break;
        case ConfigureNotify:
            icon.width = event.xconfigure.width;
            icon.height = event.xconfigure.height;
            break;
        case EnterNotify: show_tip(display, icon, event.xcrossing.x_root, event.xcrossing.y_root); break;
        case LeaveNotify: hide_tip(display, icon); break;
        case MotionNotify: report(icon, mouse_move); break;
        case ButtonPress:
            hide_tip(display, icon);
            report(icon, press_message(icon, event.xbutton));
            break;
        case ButtonRelease: report(icon, button_message(event.xbutton.button, 1)); break;
    }
}

Window create_icon_window(Display* display, const Icon& icon) {
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes;
    attributes.background_pixmap = ParentRelative;
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | EnterWindowMask | LeaveWindowMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, icon_size, icon_size,
                                        0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixmap | CWEventMask, &attributes);
    // Without size hints a tray may shrink the icon to a sliver.
    XSizeHints hints{};
    hints.flags = PSize | PMinSize | PBaseSize;
    hints.width = hints.min_width = hints.base_width = icon_size;
    hints.height = hints.min_height = hints.base_height = icon_size;
    XSetWMNormalHints(display, window, &hints);
    x11::set_class(display, window, "VokserverTrayIcon");
    set_name(display, window, icon.tip);
    const long xembed_info[2] = {0, xembed_mapped};
    const Atom info = XInternAtom(display, "_XEMBED_INFO", False);
    XChangeProperty(display, window, info, info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(xembed_info), 2);
    return window;
}

void request_dock(Display* display, Window tray, Window icon_window) {
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = tray;
    request.xclient.message_type = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = CurrentTime;
    request.xclient.data.l[1] = system_tray_request_dock;
    request.xclient.data.l[2] = static_cast<long>(icon_window);
    XSendEvent(display, tray, False, NoEventMask, &request);
}

bool dock(Display* display, std::unique_ptr<Icon> icon) {
    x11::on_display_lost(forget_all_icons);
    const Window tray = tray_owner(display);
    const IconKey key{icon->owner, icon->identifier};
    if (tray == None || icons().count(key)) return false;
    icon->window = create_icon_window(display, *icon);
    Icon* docked = icon.get();
    x11::watch(icon->window, [display, docked](const XEvent& event) {
        handle_icon_event(display, *docked, event);
    });
    request_dock(display, tray, icon->window);
    icons().emplace(key, std::move(icon));
    return true;
}

Icon* find_icon(WindowHandle window, uint32_t identifier) {
    auto it = icons().find({window, identifier});
    return it == icons().end() ? nullptr : it->second.get();
}

}  // namespace

bool xembed_icon_add(WindowHandle window, uint32_t identifier, uint32_t callback_message,
                     const MonochromeIcon* image, const char* tip) {
    bool docked = false;
    const bool reached = x11::run([&](Display* display) {
        docked = dock(display, std::unique_ptr<Icon>(new Icon{window, identifier, callback_message,
                                                              image, tip ? tip : ""}));
    });
    return reached && docked;
}

bool xembed_icon_set_tip(WindowHandle window, uint32_t identifier, const char* tip) {
    bool found = false;
    const bool reached = x11::run([&](Display* display) {
        Icon* icon = find_icon(window, identifier);
        if (!(found = icon != nullptr)) return;
        icon->tip = tip ? tip : "";
        set_name(display, icon->window, icon->tip);
        hide_tip(display, *icon);  // the new text shows when the pointer comes back
    });
    return reached && found;
}

bool xembed_icon_remove(WindowHandle window, uint32_t identifier) {
    bool found = false;
    const bool reached = x11::run([&](Display* display) {
        Icon* icon = find_icon(window, identifier);
        if (!(found = icon != nullptr)) return;
        hide_tip(display, *icon);
        x11::unwatch(icon->window);
        XDestroyWindow(display, icon->window);
        icons().erase({window, identifier});
    });
    return reached && found;
}

}  // namespace platform
