#pragma once
// The mouse messages a tray icon reports to its window, whichever back-end
// shows it (status_notifier.*, xembed_tray.*).
#include <cstdint>

namespace platform {

constexpr int32_t mouse_move = 0x200;
constexpr int32_t left_down = 0x201, left_up = 0x202, left_double_click = 0x203;
constexpr int32_t right_down = 0x204, right_up = 0x205, right_double_click = 0x206;
constexpr int32_t middle_down = 0x207, middle_up = 0x208, middle_double_click = 0x209;

}  // namespace platform
