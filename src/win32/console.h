#pragma once
// Console management: the terminal as the program's console.

#include <atomic>
#include <cstdint>

// 1 while the program regards itself as attached to a console. Also written by
// the control-event thread, hence atomic.
extern std::atomic<int32_t> console_attached;

// Adopts the terminal the process was started from, if any. The standard
// streams keep whatever the parent gave them.
void console_adopt_parent();

// Turns a console control event (close 2, break 1) into SIGINT, which runs
// net_signal on this thread. Installed by console_install_ctrl_handler.
bool console_ctrl_handler(uint32_t event);
void console_install_ctrl_handler();

// Reopens the standard streams on the console.
void console_reopen_std_streams();
