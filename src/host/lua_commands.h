#pragma once
// os.execute and io.popen, replaced by versions that start commands as
// `system` does: the lock is released while the command runs, and only the
// standard streams reach it. Their results are Lua 5.1's.

struct lua_State;

// Replaces os.execute and io.popen; the os and io libraries are open.
void open_command_functions(lua_State* L);
