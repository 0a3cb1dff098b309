#pragma once
// The database binding: the global table `luasql` with MySQL environments,
// connections and cursors over the MariaDB client library.

struct lua_State;

// Opens the binding the way luaL_register opens a library: into the table the
// registry's _LOADED (package.loaded) holds as `luasql`, otherwise into the
// global `luasql`, made when missing and then recorded in _LOADED; a global
// `luasql` that is no table is a name conflict. Leaves the table on top of the
// stack and returns 1.
int luasql_open_mysql(lua_State* L);
