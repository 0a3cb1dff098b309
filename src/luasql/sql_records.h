#pragma once
// The records behind the binding's three object kinds. Each is the memory of
// a full userdata and derives from SqlRecord alone, so the part that `close`,
// the string form and the argument checks read sits at its start.
// A record is made closed and owns nothing until it is opened.
#include <cstdint>

#include <lua.hpp>

#include <mysql.h>

extern const char* const sql_environment_kind;  // "MySQL environment"
extern const char* const sql_connection_kind;   // "MySQL connection"
extern const char* const sql_cursor_kind;       // "MySQL cursor"

struct SqlRecord {
    int16_t closed = 1;
};

struct sql_Environment_t : SqlRecord {};

struct sql_Connection_t : SqlRecord {
    int32_t env_ref = LUA_NOREF;  // registry reference keeping the environment alive
    MYSQL* handle = nullptr;      // owned while open; mysql_close releases it
    int16_t busy = 0;             // 1 while a thread waits on the server with lua_gil released
};

struct sql_Cursor_t : SqlRecord {
    int32_t conn_ref = LUA_NOREF;   // registry reference keeping the connection alive
    int32_t column_count = 0;
    int32_t names_ref = LUA_NOREF;  // column-name table, built on first need
    int32_t types_ref = LUA_NOREF;  // column-type table, built with the names
    MYSQL_RES* result = nullptr;    // owned while open; mysql_free_result releases it
};
