/*
 * Reads the cursor position from the system, writing x and y only on success.
 */
#include "platform/desktop/pointer.h"

#include <windows.h>

namespace platform {

bool pointer_position(int32_t& x, int32_t& y) {
    POINT point;
    if (!GetCursorPos(&point)) return false;
    x = point.x;
    y = point.y;
    return true;
}

}  // namespace platform
