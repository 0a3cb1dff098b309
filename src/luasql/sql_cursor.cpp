// Cursors: rows of one stored result set, as values or into a table.
#include <cstring>

#include "luasql/sql_column_info.h"
#include "luasql/sql_kind.h"
#include "luasql/sql_objects.h"

namespace {

void sql_push_column(lua_State* L, const char* value, unsigned long length) {
    if (value) lua_pushlstring(L, value, length);
    else lua_pushnil(L);
}

void push_column_table(lua_State* L, sql_Cursor_t* cur, const int32_t* ref) {
    if (*ref == LUA_NOREF) sql_load_column_info(L, cur);
    lua_rawgeti(L, LUA_REGISTRYINDEX, *ref);
}

void store_by_position(lua_State* L, int32_t count, MYSQL_ROW row, const unsigned long* lengths) {
    for (int32_t i = 0; i < count; ++i) {
        sql_push_column(L, row[i], lengths[i]);
        lua_rawseti(L, 2, i + 1);
    }
}

void store_by_name(lua_State* L, sql_Cursor_t* cur, MYSQL_ROW row, const unsigned long* lengths) {
    push_column_table(L, cur, &cur->names_ref);
    for (int32_t i = 0; i < cur->column_count; ++i) {
        lua_rawgeti(L, -1, i + 1);
        sql_push_column(L, row[i], lengths[i]);
        lua_rawset(L, 2);
    }
    lua_pop(L, 1);
}

// With a table as argument 2 the row is written into it by position ('n' in
// the mode, the default) and/or by column name ('a'); otherwise each value is
// its own result. The mode is read before the row is taken, so a bad mode
// does not cost a row.
int cur_fetch(lua_State* L) {
    sql_Cursor_t* cur = sql_check_cursor(L);
    const bool into_table = lua_istable(L, 2);
    const char* mode = into_table ? luaL_optstring(L, 3, "n") : nullptr;
    MYSQL_ROW row = mysql_fetch_row(cur->result);
    if (!row) {
        lua_pushnil(L);
        return 1;
    }
    const unsigned long* lengths = mysql_fetch_lengths(cur->result);
    if (into_table) {
        if (std::strchr(mode, 'n')) store_by_position(L, cur->column_count, row, lengths);
        if (std::strchr(mode, 'a')) store_by_name(L, cur, row, lengths);
        lua_pushvalue(L, 2);
        return 1;
    }
    luaL_checkstack(L, cur->column_count, "LuaSQL: too many columns");
    for (int32_t i = 0; i < cur->column_count; ++i) sql_push_column(L, row[i], lengths[i]);
    return cur->column_count;
}

int cur_getcolnames(lua_State* L) {
    sql_Cursor_t* cur = sql_check_cursor(L);
    push_column_table(L, cur, &cur->names_ref);
    return 1;
}

int cur_getcoltypes(lua_State* L) {
    sql_Cursor_t* cur = sql_check_cursor(L);
    push_column_table(L, cur, &cur->types_ref);
    return 1;
}

void release_cursor(lua_State* L, SqlRecord* record) {
    auto* cur = static_cast<sql_Cursor_t*>(record);
    mysql_free_result(cur->result);
    luaL_unref(L, LUA_REGISTRYINDEX, cur->conn_ref);
    luaL_unref(L, LUA_REGISTRYINDEX, cur->names_ref);
    luaL_unref(L, LUA_REGISTRYINDEX, cur->types_ref);
}

int cur_close(lua_State* L) {
    return sql_close_object(L, sql_cursor_kind, "LuaSQL: cursor expected", release_cursor);
}

}  // namespace

const luaL_Reg sql_cursor_methods[] = {
    {"close", cur_close},
    {"getcolnames", cur_getcolnames},
    {"getcoltypes", cur_getcoltypes},
    {"fetch", cur_fetch},
    {"__gc", cur_close},
    {nullptr, nullptr},
};

// The reference is taken last: should it raise, the open cursor already owns
// the result, and collecting it frees the result.
int sql_open_cursor(lua_State* L, sql_Cursor_t* cur, int conn_index, MYSQL_RES* result, int32_t column_count) {
    cur->result = result;
    cur->column_count = column_count;
    cur->closed = 0;
    cur->conn_ref = sql_reference_parent(L, conn_index);
    return 1;
}
