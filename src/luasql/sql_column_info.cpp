#include "luasql/sql_column_info.h"

#include <cstdio>

#include <lua.hpp>

const char* sql_type_name(int type_code) {
    switch (type_code) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 8: case 9: case 13:
            return "number";
        case 6: return "null";
        case 7: return "timestamp";
        case 10: case 14: return "date";
        case 11: return "time";
        case 12: return "datetime";
        case 247: case 248: return "set";
        case 249: case 250: case 251: case 252: return "binary";
        case 253: case 254: return "string";
        default: return "undefined";
    }
}

void sql_format_column_type(char (&text)[sql_type_text_size], int type_code, unsigned long width) {
    const long signed_width = static_cast<int32_t>(static_cast<uint32_t>(width));
    std::snprintf(text, sizeof text, "%.20s(%ld)", sql_type_name(type_code), signed_width);
}

void sql_load_column_info(lua_State* L, sql_Cursor_t* cur) {
    const MYSQL_FIELD* fields = mysql_fetch_fields(cur->result);
    lua_newtable(L);
    lua_newtable(L);
    for (int32_t i = 0; i < cur->column_count; ++i) {
        lua_pushstring(L, fields[i].name);
        lua_rawseti(L, -3, i + 1);
        char type_text[sql_type_text_size];
        sql_format_column_type(type_text, fields[i].type, fields[i].length);
        lua_pushstring(L, type_text);
        lua_rawseti(L, -2, i + 1);
    }
    cur->types_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    cur->names_ref = luaL_ref(L, LUA_REGISTRYINDEX);
}
