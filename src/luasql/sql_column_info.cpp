/*
 * Describes the columns of a stored result as two Lua arrays, one of names and one of type texts
 * such as "number(11)". The loader formats each text from the field's type code and width, then
 * parks both arrays in the registry, where the cursor finds them by reference.
 */
#include "luasql/sql_column_info.h"

#include <cstdio>

#include <lua.hpp>

const char* sql_type_name(int type_code) {
    switch (type_code) {
        case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE: case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_YEAR:
            return "number";
        case MYSQL_TYPE_NULL: return "null";
        case MYSQL_TYPE_TIMESTAMP: return "timestamp";
        case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: return "date";
        case MYSQL_TYPE_TIME: return "time";
        case MYSQL_TYPE_DATETIME: return "datetime";
        case MYSQL_TYPE_ENUM: case MYSQL_TYPE_SET: return "set";
        case MYSQL_TYPE_TINY_BLOB: case MYSQL_TYPE_MEDIUM_BLOB: case MYSQL_TYPE_LONG_BLOB: case MYSQL_TYPE_BLOB:
            return "binary";
        case MYSQL_TYPE_VAR_STRING: case MYSQL_TYPE_STRING: return "string";
        default: return "undefined";
    }
}

void sql_format_column_type(char (&text)[sql_type_text_size], int type_code, unsigned long width) {
    // Keeps the low 32 bits whatever the size of unsigned long, so a width of 4294967295 prints as
    // -1.
    const long signed_width = static_cast<int32_t>(static_cast<uint32_t>(width));
    std::snprintf(text, sizeof text, "%.20s(%ld)", sql_type_name(type_code), signed_width);
}

void sql_load_column_info(lua_State* L, sql_Cursor_t* cur) {
    const MYSQL_FIELD* fields = mysql_fetch_fields(cur->result);
    lua_newtable(L);
    lua_newtable(L);
    for (int32_t i = 0; i < cur->column_count; ++i) {
        lua_pushstring(L, fields[i].name);
        // With the value pushed, the types table is at -2 and the names table at -3; C index 0
        // becomes Lua index 1.
        lua_rawseti(L, -3, i + 1);
        char type_text[sql_type_text_size];
        sql_format_column_type(type_text, fields[i].type, fields[i].length);
        lua_pushstring(L, type_text);
        lua_rawseti(L, -2, i + 1);
    }
    // luaL_ref pops the top value, so the types table must go first; swapping these lines would
    // swap the two references.
    cur->types_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    cur->names_ref = luaL_ref(L, LUA_REGISTRYINDEX);
}
