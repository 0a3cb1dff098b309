#pragma once
// Registering globals and reading arguments the way every host function does.
#include <cstdint>

#include <lua.hpp>

// A list of named numbers, ended by an entry with a null name, as luaL_Reg
// lists are.
struct NamedNumber {
    const char* name;
    lua_Number value;
};

// A module's share of the script's globals as data: functions, then named
// numbers, each list in registration order; either may be null.
struct ScriptLibrary {
    const luaL_Reg* functions;
    const NamedNumber* numbers;
};

// Set a global for each entry, in list order.
void register_functions(lua_State* L, const luaL_Reg* functions);
void register_numbers(lua_State* L, const NamedNumber* numbers);
// Each library of a list ended by {nullptr, nullptr}, in order.
void register_libraries(lua_State* L, const ScriptLibrary* libraries);
void register_number(lua_State* L, const char* name, lua_Number value);
void register_string(lua_State* L, const char* name, const char* value);

// A number truncated toward zero to a signed 32-bit integer; values beyond 32
// bits keep their low 32 bits, and those beyond 64 bits (or not finite) give 0.
int32_t truncate_int32(double number);
// lua_tonumber truncated toward zero to a signed 32-bit integer; a missing or
// non-numeric argument reads as 0, values beyond 32 bits keep their low 32 bits.
int32_t arg_int(lua_State* L, int index);
// lua_tostring: null when the argument is neither a string nor a number.
const char* arg_text(lua_State* L, int index);
// lua_touserdata: null for anything that is not a userdata.
void* arg_handle(lua_State* L, int index);

// What a function that returns its last argument returns: one result that it
// does not push, so the caller gets the value on top of the function's stack,
// its last argument (the function itself when it got none). The stack must be
// as the caller left it.
int return_last_argument(lua_State* L);

// The text of an error value; one with no text form is described by its type.
const char* error_text(lua_State* L, int index);
