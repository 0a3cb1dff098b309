/*
 * Asks the X server, through x11::run, where the pointer is relative to the default root window.
 */
#include "platform/desktop/pointer.h"

#include "platform/desktop/linux/x11/x_display.h"

namespace platform {

bool pointer_position(int32_t& x, int32_t& y) {
    int root_x = 0, root_y = 0;
    bool known = false;
    const bool reached = x11::run([&](Display* display) {
        Window root, child;
        int window_x, window_y;
        unsigned mask;
        // False when the pointer is on another screen; the caller's x and y then stay untouched.
        known = XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y,
                              &window_x, &window_y, &mask);
    });
    if (!reached || !known) return false;
    x = root_x;
    y = root_y;
    return true;
}

}  // namespace platform
