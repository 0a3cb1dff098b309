// Either button chooses: a release on an item, once the pointer has moved or
// been pressed since the menu opened (so the release of the click that opened
// it chooses nothing). A press outside, or Escape, closes it with no choice.
#include "platform/desktop/linux/x11/x_menu_window.h"

#include <X11/keysym.h>

#include <algorithm>
#include <memory>

#include "platform/desktop/linux/x11/x_display.h"
#include "platform/desktop/linux/x11/x_popup_window.h"
#include "platform/sync/never_destroyed.h"

namespace platform::x11 {
namespace {

constexpr int padding = 4;
constexpr int minimum_text_width = 60;
constexpr long menu_events = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
constexpr unsigned pointer_events = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

struct OpenMenu {
    Window window;
    std::vector<std::string> texts;
    int width;
    int item_height;
    int ascent;
    int highlighted = -1;
    bool armed = false;
    std::function<void(int)> closed;
};

std::unique_ptr<OpenMenu>& open_menu() {
    static NeverDestroyed<std::unique_ptr<OpenMenu>> menu;
    return *menu;
}

// "&&" shows one ampersand; a single one marks the next letter and does not show.
std::string shown_text(const std::string& text) {
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

int item_at(const OpenMenu& menu, int x, int y) {
    if (x < 0 || x >= menu.width || y < 0) return -1;
    const int index = y / menu.item_height;
    return index < static_cast<int>(menu.texts.size()) ? index : -1;
}

void draw(Display* display, const OpenMenu& menu) {
    XClearWindow(display, menu.window);
    for (size_t i = 0; i < menu.texts.size(); ++i)
        draw_text(display, menu.window, padding, static_cast<int>(i) * menu.item_height + padding + menu.ascent,
                  menu.texts[i]);
    if (menu.highlighted < 0) return;
    GC gc = XCreateGC(display, menu.window, 0, nullptr);
    XSetFunction(display, gc, GXinvert);
    XFillRectangle(display, menu.window, gc, 0, menu.highlighted * menu.item_height, menu.width,
                   menu.item_height);
    XFreeGC(display, gc);
}

void highlight(Display* display, OpenMenu& menu, int index) {
    if (index == menu.highlighted) return;
    menu.highlighted = index;
    draw(display, menu);
}

void close(Display* display, int chosen) {
    std::unique_ptr<OpenMenu> menu = std::move(open_menu());
    if (!menu) return;
    XUngrabPointer(display, CurrentTime);
    XUngrabKeyboard(display, CurrentTime);
    unwatch(menu->window);
    XDestroyWindow(display, menu->window);
    XFlush(display);
    menu->closed(chosen);
}

void close_on_display_lost() {
    std::unique_ptr<OpenMenu> menu = std::move(open_menu());
    if (menu) menu->closed(-1);
}

void handle_key(Display* display, OpenMenu& menu, XKeyEvent key) {
    const int count = static_cast<int>(menu.texts.size());
    switch (XLookupKeysym(&key, 0)) {
        case XK_Escape: close(display, -1); break;
        case XK_Return:
        case XK_KP_Enter:
            if (menu.highlighted >= 0) close(display, menu.highlighted);
            break;
        case XK_Down: highlight(display, menu, (menu.highlighted + 1) % count); break;
        case XK_Up: highlight(display, menu, (menu.highlighted + count - 1) % count); break;
    }
}

void handle_event(Display* display, const XEvent& event) {
    OpenMenu& menu = *open_menu();
    switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0) draw(display, menu);
            break;
        case MotionNotify:
            menu.armed = true;
            highlight(display, menu, item_at(menu, event.xmotion.x, event.xmotion.y));
            break;
        case ButtonPress:
            if (item_at(menu, event.xbutton.x, event.xbutton.y) < 0)
                close(display, -1);
            else
                menu.armed = true;
            break;
        case ButtonRelease: {
            const int index = item_at(menu, event.xbutton.x, event.xbutton.y);
            if (menu.armed && index >= 0) close(display, index);
            break;
        }
        case KeyPress: handle_key(display, menu, event.xkey); break;
    }
}

}  // namespace

bool menu_window_open(Display* display, const std::vector<std::string>& texts, int x, int y,
                      std::function<void(int)> closed) {
    x11::on_display_lost(close_on_display_lost);
    if (open_menu() || texts.empty()) return false;
    auto menu = std::make_unique<OpenMenu>();
    int widest = 0;
    for (const std::string& text : texts) {
        menu->texts.push_back(shown_text(text));
        const TextExtent extent = measure_text(display, menu->texts.back());
        widest = std::max(widest, extent.width);
        menu->ascent = extent.ascent;
        menu->item_height = extent.ascent + extent.descent + 2 * padding;
    }
    menu->width = std::max(widest, minimum_text_width) + 2 * padding;
    menu->closed = std::move(closed);
    menu->window = create_popup_window(display, x, y, menu->width,
                                       menu->item_height * static_cast<int>(texts.size()), menu_events,
                                       "VokserverMenu");
    watch(menu->window, [display](const XEvent& event) { handle_event(display, event); });
    XMapRaised(display, menu->window);
    XGrabPointer(display, menu->window, False, pointer_events, GrabModeAsync, GrabModeAsync, None, None,
                 CurrentTime);
    XGrabKeyboard(display, menu->window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    open_menu() = std::move(menu);
    return true;
}

void menu_window_cancel(Display* display) { close(display, -1); }

}  // namespace platform::x11
