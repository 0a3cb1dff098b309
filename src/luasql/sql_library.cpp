/*
 * Registers C functions in Lua tables named by dotted paths such as "package.loaded".
 * sql_open_library looks the table up with sql_get_path and, if it is nil, has a new one made and
 * recorded through sql_set_path. The functions work by relative stack positions, so each push or
 * pop affects the indices after it.
 */
#include "luasql/sql_library.h"

#include <cstring>

namespace {

void set_string_field(lua_State* L, const char* name, const char* value) {
    lua_pushstring(L, name);
    lua_pushstring(L, value);
    lua_settable(L, -3);
}

// Makes the library's table T, records it in package.loaded (made when
// missing) and at its own path, and leaves T on top.
void push_new_library_table(lua_State* L, const char* name) {
    lua_newtable(L);
    sql_get_path(L, "package.loaded");
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        sql_set_path(L, "package.loaded");
    } else if (!lua_istable(L, -1)) {
        luaL_error(L, "name conflict for library `%s'", name);
    }
    lua_pushstring(L, name);
    lua_pushvalue(L, -3);
    lua_settable(L, -3);
    lua_pop(L, 1);
    // sql_set_path pops its value, so a copy is passed and the table stays on top.
    lua_pushvalue(L, -1);
    sql_set_path(L, name);
}

}  // namespace

void sql_open_library(lua_State* L, const char* name, const luaL_Reg* functions,
                      int upvalue_count) {
    if (name) {
        sql_get_path(L, name);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            push_new_library_table(L, name);
        }
        // Moves the table below the upvalues, the layout the loop expects with or without a name.
        lua_insert(L, -(upvalue_count + 1));
    }
    for (; functions->name; ++functions) {
        lua_pushstring(L, functions->name);
        // The index stays fixed while the stack grows, so it copies each upvalue in turn: with
        // two, -3 is first the lower one, then the upper one.
        for (int i = 0; i < upvalue_count; ++i) lua_pushvalue(L, -(upvalue_count + 1));
        lua_pushcclosure(L, functions->func, upvalue_count);
        // Above the table lie the upvalues, the name and the closure, hence the offset of 3.
        lua_settable(L, -(upvalue_count + 3));
    }
    lua_pop(L, upvalue_count);
}

void sql_get_path(lua_State* L, const char* path) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    // For "package.loaded" the loop looks up "package", and the last part is looked up after it.
    // Removing each parent leaves one value on the stack.
    for (const char* dot; (dot = std::strchr(path, '.')) != nullptr; path = dot + 1) {
        lua_pushlstring(L, path, dot - path);
        lua_gettable(L, -2);
        lua_remove(L, -2);
        if (lua_isnil(L, -1)) return;
    }
    lua_pushstring(L, path);
    lua_gettable(L, -2);
    lua_remove(L, -2);
}

void sql_set_path(lua_State* L, const char* path) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    for (const char* dot; (dot = std::strchr(path, '.')) != nullptr; path = dot + 1) {
        lua_pushlstring(L, path, dot - path);
        lua_gettable(L, -2);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushlstring(L, path, dot - path);
            lua_pushvalue(L, -2);
            // The new table is stored in its parent at -4 while a copy stays on top as the next
            // parent.
            lua_settable(L, -4);
        }
        lua_remove(L, -2);
    }
    lua_pushstring(L, path);
    lua_pushvalue(L, -3);
    lua_settable(L, -3);
    // Drops the last parent table and the caller's value.
    lua_pop(L, 2);
}

void sql_add_module_info(lua_State* L) {
    set_string_field(L, "_COPYRIGHT", "Copyright (C) 2026 the vokserver developers");
    set_string_field(L, "_DESCRIPTION", "LuaSQL is a simple interface from Lua to a DBMS");
    set_string_field(L, "_NAME", "LuaSQL");
    set_string_field(L, "_VERSION", "2.0b3");
}
