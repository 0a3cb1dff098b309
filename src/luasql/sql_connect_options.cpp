#include "luasql/sql_connect_options.h"

#include <cmath>
#include <cstring>

namespace {

// The longest limit the client library can hold, in whole seconds.
constexpr lua_Number max_timeout_seconds = 2147483647;

// A limit in seconds: a number from 0 (none) up, a fraction counting as the
// next whole second, since the client library counts whole seconds.
unsigned int check_seconds(lua_State* L, int index, const char* name) {
    const lua_Number seconds = lua_tonumber(L, -1);
    // The type is tested too because lua_tonumber converts numeric strings. NaN fails both
    // comparisons, so the negated range rejects it.
    if (lua_type(L, -1) != LUA_TNUMBER || !(seconds >= 0 && seconds <= max_timeout_seconds)) {
        luaL_argerror(L, index, lua_pushfstring(L, "%s must be a number of seconds from 0 up", name));
    }
    // Rounding up turns 0.2 into 1; rounding down would give 0, which means no limit.
    return static_cast<unsigned int>(std::ceil(seconds));
}

}  // namespace

SqlConnectOptions sql_check_connect_options(lua_State* L, int index) {
    SqlConnectOptions options;
    if (lua_isnoneornil(L, index)) return options;
    if (!lua_istable(L, index)) {
        luaL_argerror(L, index, lua_pushfstring(L, "options table expected, got %s", luaL_typename(L, index)));
    }
    lua_pushnil(L);
    while (lua_next(L, index)) {
        if (lua_type(L, -2) != LUA_TSTRING) luaL_argerror(L, index, "option names must be strings");
        const char* name = lua_tostring(L, -2);
        unsigned int* seconds = std::strcmp(name, "read_timeout") == 0    ? &options.read_timeout_seconds
                                : std::strcmp(name, "write_timeout") == 0 ? &options.write_timeout_seconds
                                                                          : nullptr;
        if (!seconds) {
            luaL_argerror(L, index, lua_pushfstring(L, "unknown option '%s' (read_timeout, write_timeout)", name));
        }
        *seconds = check_seconds(L, index, name);
        lua_pop(L, 1);
    }
    return options;
}

void sql_apply_connect_options(MYSQL* handle, const SqlConnectOptions& options) {
    if (options.read_timeout_seconds) mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &options.read_timeout_seconds);
    if (options.write_timeout_seconds) mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &options.write_timeout_seconds);
}
