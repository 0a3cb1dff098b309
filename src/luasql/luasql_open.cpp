/*
 * Builds the luasql table: the three object kinds are defined first, then the table gets its one
 * function, mysql, and its descriptive strings.
 */
#include "luasql/luasql.h"

#include "luasql/sql_kind.h"
#include "luasql/sql_objects.h"

namespace {

const luaL_Reg luasql_functions[] = {
    {"mysql", sql_create_environment},
    {nullptr, nullptr},
};

void set_string_field(lua_State* L, const char* name, const char* value) {
    lua_pushstring(L, value);
    // lua_setfield pops the value, leaving the table on top for the next field.
    lua_setfield(L, -2, name);
}

void add_module_info(lua_State* L) {
    set_string_field(L, "_COPYRIGHT", "Copyright (C) 2026 the vokserver developers");
    set_string_field(L, "_DESCRIPTION", "LuaSQL is a simple interface from Lua to a DBMS");
    set_string_field(L, "_NAME", "LuaSQL");
    set_string_field(L, "_VERSION", "2.0b3");
}

}  // namespace

int luasql_open_mysql(lua_State* L) {
    sql_define_kind(L, sql_environment_kind, sql_environment_methods);
    sql_define_kind(L, sql_connection_kind, sql_connection_methods);
    sql_define_kind(L, sql_cursor_kind, sql_cursor_methods);
    // Drops the one value each definition left, so only the library table remains above the
    // caller's values.
    lua_pop(L, 3);
    luaL_register(L, "luasql", luasql_functions);
    add_module_info(L);
    set_string_field(L, "_MYSQLVERSION", "4.1.10");
    return 1;
}
