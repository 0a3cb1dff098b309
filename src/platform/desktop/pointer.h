#pragma once
// The mouse pointer on the desktop.
#include <cstdint>

namespace platform {

// The pointer's position in screen coordinates; false, with x and y untouched,
// when there is no display.
bool pointer_position(int32_t& x, int32_t& y);

}  // namespace platform
