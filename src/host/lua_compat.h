#pragma once
// What a Lua 5.0 host offered that the 5.1 library does differently.

struct lua_State;

// Opens base (with coroutine), package, table, string, math, io and os, the
// global `loadlib`, and a `table.setn` that accepts its call and does nothing.
void open_standard_libraries(lua_State* L);

// Loads and runs a script file in protected mode. A failure goes to the global
// function `_ALERT` when the script defined one, otherwise to standard error.
void run_script_file(lua_State* L, const char* path);
