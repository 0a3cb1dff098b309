#pragma once
// The database binding: the global table `luasql` with MySQL environments,
// connections and cursors over the MariaDB client library.

struct lua_State;

// Opens the binding; leaves the `luasql` table on top of the stack and returns 1.
int luasql_open_mysql(lua_State* L);
