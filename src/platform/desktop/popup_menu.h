#pragma once
// Popup menus of text items, reached through validated handles.
#include <cstdint>

#include "platform/window/message_queue.h"

namespace platform {

using MenuHandle = intptr_t;  // 0 is no menu

MenuHandle menu_create();

// Inserts a text item before the item at `before` counted from 0 (by_position)
// or before the item whose identifier is `before`. A position past the end
// appends. False for an unknown menu or identifier.
bool menu_insert(MenuHandle menu, uint32_t before, bool by_position, const char* text,
                 uint32_t identifier);

bool menu_destroy(MenuHandle menu);

// Shows the menu for `owner` with its top-left corner at (x, y), pointer and
// keyboard grabbed, and waits until it closes, dispatching the calling
// thread's messages meanwhile. Returns the chosen item's identifier, or 0 when
// nothing was chosen, the menu or the owner is unknown, there is no display,
// or another menu is showing.
int32_t menu_track(MenuHandle menu, int32_t x, int32_t y, WindowHandle owner);

}  // namespace platform
