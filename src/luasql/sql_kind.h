#pragma once
// What the three object kinds share: metatables, argument checks, the string
// form and the two forms of error result.
#include <lua.hpp>

#include <new>
#include <type_traits>

#include "luasql/sql_records.h"

// Creates the kind's metatable in the registry and fills it with the methods
// (the finalizer among them, by its name `__gc`), `__index`, `__tostring` and
// `__metatable`.
// Returns 1 with the new metatable on top, or 0 with the value already
// registered under the name on top.
int sql_define_kind(lua_State* L, const char* kind, const luaL_Reg* methods);

// Gives the userdata on top of the stack the kind's metatable.
void sql_bind_kind(lua_State* L, const char* kind);

// A new closed record of the kind, as a userdata on top of the stack. Made
// before the record is given anything to own, so that a memory error raised
// here loses nothing.
template <class Record>
Record* sql_new_record(lua_State* L, const char* kind) {
    static_assert(std::is_trivially_destructible_v<Record>, "Lua frees records without destroying them");
    auto* record = new (lua_newuserdata(L, sizeof(Record))) Record;
    sql_bind_kind(L, kind);
    return record;
}

// The record at `index` when it is a userdata of the kind, otherwise null.
SqlRecord* sql_test_kind(lua_State* L, int index, const char* kind);

// The open record at argument 1, or a Lua argument error.
sql_Environment_t* sql_check_environment(lua_State* L);
sql_Connection_t* sql_check_connection(lua_State* L);
sql_Cursor_t* sql_check_cursor(lua_State* L);

// A registry reference to the value at `parent_index`, which keeps that parent
// object from being collected until the reference is dropped.
int32_t sql_reference_parent(lua_State* L, int parent_index);

// Every `close`: argument 1 must be of the kind (else the argument error
// `not_kind_message`). An open object has `release` (when given) free what it
// holds, is marked closed, and true is the result; a closed one gives false.
using ReleaseRecord = void (*)(lua_State* L, SqlRecord* record);
int sql_close_object(lua_State* L, const char* kind, const char* not_kind_message,
                     ReleaseRecord release);

// nil and "LuaSQL: " .. text .. detail; returns 2.
int sql_error_result(lua_State* L, const char* text, const char* detail);
// nil and the message unchanged; returns 2.
int sql_plain_error_result(lua_State* L, const char* message);
