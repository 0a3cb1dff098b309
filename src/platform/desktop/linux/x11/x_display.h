#pragma once
// The X display that tray icons and menus live on. One thread of its own
// serves it: every Xlib call happens there, so Xlib is never shared.
#include <X11/Xlib.h>

#include <functional>

namespace platform::x11 {

using EventHandler = std::function<void(const XEvent& event)>;

// Runs `task` on the display thread and waits for it, opening the display that
// DISPLAY names first when none is open. False when no display can be reached
// or it went away before the task was done.
bool run(const std::function<void(Display* display)>& task);

// As run, but only on a display that is open already: never opens one.
bool run_if_open(const std::function<void(Display* display)>& task);

// On the display thread only: hands the events of `window` to `handler`.
void watch(Window window, EventHandler handler);
void unwatch(Window window);

// Registers, once, what to do on the display thread when the display goes
// away, so that whatever lived on it is let go.
void on_display_lost(void (*hook)());

}  // namespace platform::x11
