// Explicit table sizes as Lua 5.0 kept them. A table's size is its numeric
// field `n` when it has one, otherwise a size set earlier and kept aside in a
// weak-keyed table, otherwise the count of elements from 1 up to the first nil.
// table.getn, table.setn, table.insert, table.remove, unpack and table.concat
// use that size; the length operator `#` keeps its own meaning.
#include "host/lua_compat.h"

#include <climits>

#include <lua.hpp>

namespace {

// Registry key of the weak-keyed table of sizes kept aside.
char kept_sizes_key;

// Sizes stay below INT_MAX, so that one more than a size is still an int.
constexpr int largest_size = INT_MAX - 1;

void push_kept_sizes(lua_State* L) {
    lua_pushlightuserdata(L, &kept_sizes_key);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

void create_kept_sizes(lua_State* L) {
    lua_pushlightuserdata(L, &kept_sizes_key);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Pops a stored size: -1 when the value is not a number or is negative.
int pop_size(lua_State* L) {
    const lua_Number size = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : -1;
    lua_pop(L, 1);
    if (!(size >= 0)) return -1;
    return size > largest_size ? largest_size : static_cast<int>(size);
}

int field_n(lua_State* L, int table) {
    lua_pushliteral(L, "n");
    lua_rawget(L, table);
    return pop_size(L);
}

int table_size(lua_State* L, int table) {
    int size = field_n(L, table);
    if (size >= 0) return size;
    push_kept_sizes(L);
    lua_pushvalue(L, table);
    lua_rawget(L, -2);
    size = pop_size(L);
    lua_pop(L, 1);
    if (size >= 0) return size;
    for (size = 0; size < largest_size; ++size) {
        lua_rawgeti(L, table, size + 1);
        const bool end = lua_isnil(L, -1);
        lua_pop(L, 1);
        if (end) break;
    }
    return size;
}

void set_table_size(lua_State* L, int table, int size) {
    if (field_n(L, table) >= 0) {
        lua_pushliteral(L, "n");
        lua_pushinteger(L, size);
        lua_rawset(L, table);
        return;
    }
    push_kept_sizes(L);
    lua_pushvalue(L, table);
    lua_pushinteger(L, size);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

int checked_table_size(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    return table_size(L, 1);
}

int table_getn(lua_State* L) {
    lua_pushinteger(L, checked_table_size(L));
    return 1;
}

int table_setn(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    set_table_size(L, 1, luaL_checkint(L, 2));
    return 0;
}

// insert(t, value) appends after the size; insert(t, pos, value) shifts the
// elements from pos up by one, and a pos beyond the end becomes the size.
int table_insert(lua_State* L) {
    int size = checked_table_size(L) + 1;
    int value = 2;
    int position = size;
    if (lua_gettop(L) != 2) {
        position = luaL_checkint(L, 2);
        if (position > size) size = position;
        value = 3;
    }
    set_table_size(L, 1, size);
    for (int i = size; i > position; --i) {
        lua_rawgeti(L, 1, i - 1);
        lua_rawseti(L, 1, i);
    }
    lua_pushvalue(L, value);
    lua_rawseti(L, 1, position);
    return 0;
}

// remove(t [, pos]) takes out the element at pos (the last by default), shifts
// the rest down and returns it. A position outside 1..size removes nothing.
int table_remove(lua_State* L) {
    const int size = checked_table_size(L);
    int position = luaL_optint(L, 2, size);
    if (position < 1 || position > size) return 0;
    set_table_size(L, 1, size - 1);
    lua_rawgeti(L, 1, position);
    for (; position < size; ++position) {
        lua_rawgeti(L, 1, position + 1);
        lua_rawseti(L, 1, position);
    }
    lua_pushnil(L);
    lua_rawseti(L, 1, size);
    return 1;
}

// unpack(t [, first [, last]]): the elements first..last, last being the size by default.
int base_unpack(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const int first = luaL_optint(L, 2, 1);
    const int last = luaL_opt(L, luaL_checkint, 3, table_size(L, 1));
    if (first > last) return 0;
    const long long count = static_cast<long long>(last) - first + 1;
    if (count >= INT_MAX || !lua_checkstack(L, static_cast<int>(count)))
        return luaL_error(L, "too many results to unpack");
    for (int i = first;; ++i) {
        lua_rawgeti(L, 1, i);
        if (i == last) break;
    }
    return static_cast<int>(count);
}

// concat(t [, separator [, first [, last]]]), last being the size by default.
int table_concat(lua_State* L) {
    size_t separator_length;
    const char* separator = luaL_optlstring(L, 2, "", &separator_length);
    luaL_checktype(L, 1, LUA_TTABLE);
    const int first = luaL_optint(L, 3, 1);
    const int last = luaL_opt(L, luaL_checkint, 4, table_size(L, 1));
    luaL_Buffer text;
    luaL_buffinit(L, &text);
    for (int i = first; i <= last; ++i) {
        if (i > first) luaL_addlstring(&text, separator, separator_length);
        lua_rawgeti(L, 1, i);
        if (!lua_isstring(L, -1))
            return luaL_error(L, "invalid value (at index %d) in table for 'concat'", i);
        luaL_addvalue(&text);
        if (i == last) break;
    }
    luaL_pushresult(&text);
    return 1;
}

const luaL_Reg table_functions[] = {
    {"getn", table_getn},     {"setn", table_setn},     {"insert", table_insert},
    {"remove", table_remove}, {"concat", table_concat}, {nullptr, nullptr},
};

}  // namespace

void open_table_sizes(lua_State* L) {
    create_kept_sizes(L);
    lua_getglobal(L, LUA_TABLIBNAME);
    luaL_register(L, nullptr, table_functions);
    lua_pop(L, 1);
    lua_register(L, "unpack", base_unpack);
}
