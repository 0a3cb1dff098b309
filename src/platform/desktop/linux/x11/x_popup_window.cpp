#include "platform/desktop/linux/x11/x_popup_window.h"

#include <X11/Xutil.h>

#include <algorithm>

namespace platform::x11 {

TextExtent measure_text(Display* display, const std::string& text) {
    XFontStruct* font = XQueryFont(display, XGContextFromGC(DefaultGC(display, DefaultScreen(display))));
    if (!font) return {static_cast<int>(text.size()) * 6, 10, 3};
    const TextExtent extent{XTextWidth(font, text.data(), static_cast<int>(text.size())),
                             font->ascent, font->descent};
    XFreeFontInfo(nullptr, font, 1);
    return extent;
}

void set_class(Display* display, Window window, const char* class_name) {
    XClassHint hint;
    hint.res_name = const_cast<char*>("vokserver");
    hint.res_class = const_cast<char*>(class_name);
    XSetClassHint(display, window, &hint);
}

Window create_popup_window(Display* display, int x, int y, int width, int height,
                           long event_mask, const char* class_name) {
    const int screen = DefaultScreen(display);
    x = std::max(0, std::min(x, DisplayWidth(display, screen) - width - 2));
    y = std::max(0, std::min(y, DisplayHeight(display, screen) - height - 2));
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, screen);
    attributes.border_pixel = BlackPixel(display, screen);
    attributes.event_mask = event_mask;
    const Window window = XCreateWindow(
        display, RootWindow(display, screen), x, y, width, height, 1, CopyFromParent,
        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask,
        &attributes);
    set_class(display, window, class_name);
    return window;
}

void draw_text(Display* display, Window window, int x, int y, const std::string& text) {
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
    XDrawString(display, window, gc, x, y, text.data(), static_cast<int>(text.size()));
    XFreeGC(display, gc);
}

}  // namespace platform::x11
