#pragma once
// Method lists of the three kinds and the functions that make their objects.
#include <lua.hpp>

#include "luasql/sql_records.h"

extern const luaL_Reg sql_environment_methods[];
extern const luaL_Reg sql_connection_methods[];
extern const luaL_Reg sql_cursor_methods[];

// luasql.mysql(): a new open environment.
int sql_create_environment(lua_State* L);

// Opens the new connection on top of the stack (see sql_new_record) with
// `handle`, referring to the environment at `env_index`; returns 1.
int sql_open_connection(lua_State* L, sql_Connection_t* conn, int env_index, MYSQL* handle);

// Opens the new cursor on top of the stack (see sql_new_record) with
// `result`, referring to the connection at `conn_index`; returns 1.
int sql_open_cursor(lua_State* L, sql_Cursor_t* cur, int conn_index, MYSQL_RES* result, int32_t column_count);
