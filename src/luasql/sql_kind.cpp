#include "luasql/sql_kind.h"

const char* const sql_environment_kind = "MySQL environment";
const char* const sql_connection_kind = "MySQL connection";
const char* const sql_cursor_kind = "MySQL cursor";

namespace {

const char* const hidden_metatable = "LuaSQL: you're not allowed to get this metatable";

// "<kind> (closed)" or "<kind> (<address>)"; the kind name is the upvalue.
// Scripts reach this function as a field of every object and may pass it
// anything, so the argument is checked like every method's self.
int sql_object_tostring(lua_State* L) {
    const char* kind = lua_tostring(L, lua_upvalueindex(1));
    SqlRecord* record = sql_test_kind(L, 1, kind);
    if (!record) luaL_argerror(L, 1, lua_pushfstring(L, "%s expected", kind));
    if (record->closed) lua_pushfstring(L, "%s (closed)", kind);
    else lua_pushfstring(L, "%s (%p)", kind, record);
    return 1;
}

SqlRecord* check_open(lua_State* L, const char* kind, const char* expected, const char* closed) {
    SqlRecord* record = sql_test_kind(L, 1, kind);
    if (!record) luaL_argerror(L, 1, expected);
    if (record->closed) luaL_argerror(L, 1, closed);
    return record;
}

}  // namespace

int sql_define_kind(lua_State* L, const char* kind, const luaL_Reg* methods) {
    // When the name is taken, the existing value stays on top and its fields are left as they are.
    if (!luaL_newmetatable(L, kind)) return 0;
    // With a null library name, luaL_register fills the table on top of the stack.
    luaL_register(L, nullptr, methods);
    lua_pushvalue(L, -1);
    // The metatable is its own __index, so obj:close() finds the methods in it.
    lua_setfield(L, -2, "__index");
    lua_pushstring(L, kind);
    lua_pushcclosure(L, sql_object_tostring, 1);
    lua_setfield(L, -2, "__tostring");
    lua_pushstring(L, hidden_metatable);
    // With this field set, getmetatable in a script returns the text, and setmetatable raises an
    // error.
    lua_setfield(L, -2, "__metatable");
    return 1;
}

void sql_bind_kind(lua_State* L, const char* kind) {
    luaL_getmetatable(L, kind);
    lua_setmetatable(L, -2);
}

// luaL_checkudata raises on a mismatch; the binding needs a null result to
// raise its own argument error, so the metatable is compared here.
SqlRecord* sql_test_kind(lua_State* L, int index, const char* kind) {
    void* userdata = lua_touserdata(L, index);
    if (!userdata || !lua_getmetatable(L, index)) return nullptr;
    luaL_getmetatable(L, kind);
    const bool same_kind = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return same_kind ? static_cast<SqlRecord*>(userdata) : nullptr;
}

sql_Environment_t* sql_check_environment(lua_State* L) {
    return static_cast<sql_Environment_t*>(
        check_open(L, sql_environment_kind, "environment expected", "environment is closed"));
}

sql_Connection_t* sql_check_connection(lua_State* L) {
    return static_cast<sql_Connection_t*>(
        check_open(L, sql_connection_kind, "connection expected", "connection is closed"));
}

sql_Cursor_t* sql_check_cursor(lua_State* L) {
    return static_cast<sql_Cursor_t*>(
        check_open(L, sql_cursor_kind, "cursor expected", "cursor is closed"));
}

int32_t sql_reference_parent(lua_State* L, int parent_index) {
    lua_pushvalue(L, parent_index);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

int sql_close_object(lua_State* L, const char* kind, const char* not_kind_message,
                     ReleaseRecord release) {
    SqlRecord* record = sql_test_kind(L, 1, kind);
    if (!record) luaL_argerror(L, 1, not_kind_message);
    const bool was_open = !record->closed;
    if (was_open) {
        if (release) release(L, record);
        record->closed = 1;
    }
    lua_pushboolean(L, was_open);
    return 1;
}

int sql_error_result(lua_State* L, const char* text, const char* detail) {
    lua_pushnil(L);
    lua_pushstring(L, "LuaSQL: ");
    lua_pushstring(L, text);
    lua_pushstring(L, detail);
    lua_concat(L, 3);
    return 2;
}

int sql_plain_error_result(lua_State* L, const char* message) {
    lua_pushnil(L);
    lua_pushstring(L, message);
    return 2;
}
