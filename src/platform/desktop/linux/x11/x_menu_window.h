#pragma once
// The window that shows a popup menu. One menu shows at a time. Display thread only.
#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <vector>

namespace platform::x11 {

// Opens the menu with its top-left corner at (x, y) and grabs the pointer and
// keyboard. `closed` runs once, on the display thread, with the chosen item's
// index or -1. False when another menu is showing.
bool menu_window_open(Display* display, const std::vector<std::string>& texts, int x, int y,
                      std::function<void(int chosen)> closed);

// Closes the menu that is showing, if any, with nothing chosen.
void menu_window_cancel(Display* display);

}  // namespace platform::x11
