#pragma once
// What a Lua 5.0 host offered that the 5.1 library does differently.

struct lua_State;

// Opens base (with coroutine), package, table, string, math, io and os, with
// the global `loadlib`, the explicit table sizes and the module system of 5.0.
void open_standard_libraries(lua_State* L);

// table.getn, table.setn, table.insert, table.remove, table.concat and unpack
// with 5.0's explicit sizes: a numeric field `n`, else a size set earlier and
// kept aside, else the count up to the first nil (lua_compat_tables.cpp).
void open_table_sizes(lua_State* L);

// The global `_LOADED`, `require` searching the global string `LUA_PATH`
// first, and `_REQUIREDNAME` while a module's file runs (lua_compat_modules.cpp).
void open_module_system(lua_State* L);

// Loads and runs a script file in protected mode. A failure goes to the global
// function `_ALERT` when the script defined one, otherwise to standard error.
void run_script_file(lua_State* L, const char* path);
