#pragma once
// Registering function lists into tables reached by dotted global paths,
// the way Lua 5.0 libraries register themselves.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

// With a name: finds or makes the table at that dotted path (and its entry in
// package.loaded); without one: uses the table just below the upvalues. Stores
// a closure of every listed function over the `upvalue_count` values on top of
// the stack, pops them, and leaves the table on top.
void sql_open_library(lua_State* L, const char* name, const luaL_Reg* functions,
                      int upvalue_count);

// Pushes the value at a dotted path from the globals; a nil met on the way is
// pushed in its place.
void sql_get_path(lua_State* L, const char* path);

// Stores the value on top of the stack at a dotted path from the globals,
// making missing tables on the way, and pops it.
void sql_set_path(lua_State* L, const char* path);

// Stores _COPYRIGHT, _DESCRIPTION, _NAME and _VERSION into the table on top.
void sql_add_module_info(lua_State* L);
