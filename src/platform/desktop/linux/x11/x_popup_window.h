#pragma once
// Small windows that the desktop's window manager leaves alone (tips, menus),
// and the server's default font they write in. Display thread only.
#include <X11/Xlib.h>

#include <string>

namespace platform::x11 {

struct TextExtent {
    int width;
    int ascent;
    int descent;
};

TextExtent measure_text(Display* display, const std::string& text);

// An unmapped override-redirect window, white with a black border, kept on
// the screen, named by its class for whoever looks for it.
Window create_popup_window(Display* display, int x, int y, int width, int height,
                           long event_mask, const char* class_name);

// Sets the window's class hint (instance "vokserver") to `class_name`.
void set_class(Display* display, Window window, const char* class_name);

// Writes `text` in black at the baseline `y`.
void draw_text(Display* display, Window window, int x, int y, const std::string& text);

}  // namespace platform::x11
