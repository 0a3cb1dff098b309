#include "host/script_api.h"

#include <cmath>
#include <type_traits>

#include <lua.hpp>

#include "host/lua_gil.h"

namespace {

void check_lua_gil() {
    if (lua_gil_checked) lua_gil_assert_held();
}

}  // namespace

void register_functions(lua_State* L, const luaL_Reg* functions) {
    check_lua_gil();
    // With a null library name luaL_register fills the table on top of the stack, so the globals
    // table goes there first.
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    luaL_register(L, nullptr, functions);
    lua_pop(L, 1);
}

void register_numbers(lua_State* L, const NamedNumber* numbers) {
    for (; numbers->name; ++numbers) register_number(L, numbers->name, numbers->value);
}

void register_libraries(lua_State* L, const ScriptLibrary* libraries) {
    for (; libraries->functions || libraries->numbers; ++libraries) {
        if (libraries->functions) register_functions(L, libraries->functions);
        if (libraries->numbers) register_numbers(L, libraries->numbers);
    }
}

void register_number(lua_State* L, const char* name, lua_Number value) {
    check_lua_gil();
    lua_pushnumber(L, value);
    lua_setglobal(L, name);
}

void register_string(lua_State* L, const char* name, const char* value) {
    check_lua_gil();
    lua_pushstring(L, value);
    lua_setglobal(L, name);
}

// Script numbers are doubles, which hold every 32-bit integer exactly.
static_assert(std::is_same<lua_Number, double>::value, "lua_Number is double");

int32_t truncate_int32(double number) {
    number = std::trunc(number);
    // The bound lies just under 2^63 (about 9.223e18), since converting a larger double to int64_t
    // is undefined. Below it, 4294967295 becomes -1 and 4294967297 becomes 1.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(number)));
}

int32_t arg_int(lua_State* L, int index) {
    check_lua_gil();
    return truncate_int32(lua_tonumber(L, index));
}

const char* arg_text(lua_State* L, int index) {
    check_lua_gil();
    return lua_tostring(L, index);
}

void* arg_handle(lua_State* L, int index) {
    check_lua_gil();
    return lua_touserdata(L, index);
}

int return_last_argument(lua_State*) { return 1; }

const char* error_text(lua_State* L, int index) {
    check_lua_gil();
    const char* text = lua_tostring(L, index);
    if (text) return text;
    // The type name is read before the push, so index -1 still means the error value. The new
    // string stays on the stack, which keeps the returned pointer valid.
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, index));
    return lua_tostring(L, -1);
}
