#pragma once
// The options table that env:connect takes after the port, an extension:
// {read_timeout = seconds, write_timeout = seconds}. Without it a connection
// waits on its server without limit, as it always did.
#include <lua.hpp>

#include <mysql.h>

struct SqlConnectOptions {
    unsigned int read_timeout_seconds = 0;  // 0: none
    unsigned int write_timeout_seconds = 0;
};

// The options at `index` (none or nil: the defaults); a value that is not a
// table, a name that is no option or a value that is no number of seconds
// raises an argument error.
SqlConnectOptions sql_check_connect_options(lua_State* L, int index);

// Sets the options on a handle before it connects.
void sql_apply_connect_options(MYSQL* handle, const SqlConnectOptions& options);
