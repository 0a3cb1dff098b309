#pragma once
// Console management: the terminal as the program's console.

#include <atomic>
#include <cstdint>

struct lua_State;

// 1 while the program regards itself as attached to a console. Also written by
// the control-event thread, hence atomic.
extern std::atomic<int32_t> console_attached;

// Adopts the terminal the process was started from, if any. The standard
// streams keep whatever the parent gave them.
void console_adopt_parent();

// Reopens the standard streams on the console.
void console_reopen_std_streams();

void register_console_functions(lua_State* L);  // AllocConsole, FreeConsole, HasConsole
