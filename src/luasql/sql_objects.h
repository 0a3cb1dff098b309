#pragma once
// Method lists of the three kinds and the functions that make their objects.
#include <lua.hpp>

#include <mysql.h>

extern const luaL_Reg sql_environment_methods[];
extern const luaL_Reg sql_connection_methods[];
extern const luaL_Reg sql_cursor_methods[];

// luasql.mysql(): a new open environment.
int sql_create_environment(lua_State* L);

// A new open connection owning `handle`, referring to the environment at
// `env_index`; returns 1 with it on top.
int sql_new_connection(lua_State* L, int env_index, MYSQL* handle);

// A new open cursor owning `result`, referring to the connection at
// `conn_index`; returns 1 with it on top.
int sql_new_cursor(lua_State* L, int conn_index, MYSQL_RES* result, int32_t column_count);
