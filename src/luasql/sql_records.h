#pragma once
// The records behind the binding's three object kinds. Each is the memory of
// a full userdata and starts with its `closed` flag.
#include <cstdint>

#include <mysql.h>

extern const char* const sql_environment_kind;  // "MySQL environment"
extern const char* const sql_connection_kind;   // "MySQL connection"
extern const char* const sql_cursor_kind;       // "MySQL cursor"

struct sql_Environment_t {
    int16_t closed;
};

struct sql_Connection_t {
    int16_t closed;
    int32_t env_ref;   // registry reference keeping the environment alive
    MYSQL* handle;     // owned; mysql_close releases it
    int16_t busy;      // 1 while a thread waits on the server with lua_gil released
};

struct sql_Cursor_t {
    int16_t closed;
    int32_t conn_ref;  // registry reference keeping the connection alive
    int32_t column_count;
    int32_t names_ref;  // column-name table, built on first need
    int32_t types_ref;  // column-type table, built with the names
    MYSQL_RES* result;  // owned; mysql_free_result releases it
};
