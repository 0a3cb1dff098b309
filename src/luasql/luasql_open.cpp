#include "luasql/luasql.h"

#include "luasql/sql_kind.h"
#include "luasql/sql_library.h"
#include "luasql/sql_objects.h"

namespace {

const luaL_Reg luasql_functions[] = {
    {"mysql", sql_create_environment},
    {nullptr, nullptr},
};

}  // namespace

int luasql_open_mysql(lua_State* L) {
    sql_define_kind(L, sql_environment_kind, sql_environment_methods);
    sql_define_kind(L, sql_connection_kind, sql_connection_methods);
    sql_define_kind(L, sql_cursor_kind, sql_cursor_methods);
    lua_pop(L, 3);
    sql_open_library(L, "luasql", luasql_functions, 0);
    sql_add_module_info(L);
    lua_pushstring(L, "_MYSQLVERSION");
    lua_pushstring(L, "4.1.10");
    lua_settable(L, -3);
    return 1;
}
