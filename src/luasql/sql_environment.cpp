// Environments: the factory, connect and close.
#include <cstring>

#include "host/lua_gil.h"
#include "host/script_api.h"
#include "luasql/sql_connect_options.h"
#include "luasql/sql_kind.h"
#include "luasql/sql_objects.h"
#include "platform/process/close_on_exec.h"

namespace {

// Room for the first 99 characters of a failed connect's error text.
constexpr size_t connect_error_size = 100;

// How long connect waits for a host to accept and then to greet; a host that
// never answers fails like any other. Once connected no limit applies unless
// the script's options set one: long queries are legitimate.
constexpr unsigned int connect_timeout_seconds = 15;

void copy_cut(char* buffer, const char* text) {
    std::strncpy(buffer, text, connect_error_size - 1);
    buffer[connect_error_size - 1] = '\0';
}

int env_connect(lua_State* L) {
    const char* database = luaL_checkstring(L, 2);
    const char* user = luaL_optstring(L, 3, nullptr);
    const char* password = luaL_optstring(L, 4, nullptr);
    const char* host = luaL_optstring(L, 5, nullptr);
    const int32_t port = truncate_int32(luaL_optnumber(L, 6, 0));
    const SqlConnectOptions options = sql_check_connect_options(L, 7);
    sql_check_environment(L);
    sql_Connection_t* conn = sql_new_record<sql_Connection_t>(L, sql_connection_kind);
    MYSQL* handle = mysql_init(nullptr);
    if (!handle) return sql_plain_error_result(L, "LuaSQL: Error connecting: Out of memory.");
    mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout_seconds);
    sql_apply_connect_options(handle, options);
    char error[connect_error_size];
    const bool connected = without_lua_gil([&] {
        if (!mysql_real_connect(handle, host, user, password, database,
                                static_cast<unsigned int>(port), nullptr, 0)) {
            copy_cut(error, mysql_error(handle));
            mysql_close(handle);
            return false;
        }
        // The client library opens its socket without close-on-exec; commands
        // that the script runs must not inherit the connection. A Windows
        // socket handle's value fits in an int, in 64-bit processes too.
        platform::set_close_on_exec(static_cast<int>(mysql_get_socket(handle)));
        return true;
    });
    if (!connected) return sql_error_result(L, "Error connecting to database. MySQL: ", error);
    return sql_open_connection(L, conn, 1, handle);
}

// Connections opened from the environment are not touched.
int env_close(lua_State* L) {
    return sql_close_object(L, sql_environment_kind, "LuaSQL: environment expected", nullptr);
}

}  // namespace

const luaL_Reg sql_environment_methods[] = {
    {"close", env_close},
    {"connect", env_connect},
    {"__gc", env_close},
    {nullptr, nullptr},
};

int sql_create_environment(lua_State* L) {
    sql_new_record<sql_Environment_t>(L, sql_environment_kind)->closed = 0;
    return 1;
}
