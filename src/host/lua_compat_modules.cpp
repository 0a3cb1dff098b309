// The module system as Lua 5.0 scripts use it: the global `_LOADED` (the
// table of loaded modules), a global `LUA_PATH` that `require` searches before
// package.path, and the global `_REQUIREDNAME` naming the module whose file
// runs.
#include "host/lua_compat.h"

#include <cstring>

#include <lua.hpp>

namespace {

const char* const required_name = "_REQUIREDNAME";

// Runs the module loader in upvalue 1 with `_REQUIREDNAME` set to the module's
// name, then gives `_REQUIREDNAME` back its earlier value, also when the
// module fails.
int load_with_required_name(lua_State* L) {
    lua_settop(L, 1);
    lua_getglobal(L, required_name);
    lua_pushvalue(L, 1);
    lua_setglobal(L, required_name);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    const int status = lua_pcall(L, 1, 1, 0);
    lua_pushvalue(L, 2);
    lua_setglobal(L, required_name);
    if (status != 0) return lua_error(L);
    return 1;
}

// Turns the loader on top of the stack into one that sets `_REQUIREDNAME`.
void name_loader(lua_State* L) { lua_pushcclosure(L, load_with_required_name, 1); }

// package.path's searcher (upvalue 1), whose loaders set `_REQUIREDNAME`.
int search_package_path(lua_State* L) {
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 1, 1);
    if (lua_isfunction(L, -1)) name_loader(L);
    return 1;
}

// Tries one template of LUA_PATH: leaves the named loader of its file and
// returns true, or adds the file to the message of files not found (index 3).
bool try_template(lua_State* L, const char* name, const char* start, const char* end) {
    lua_pushlstring(L, start, static_cast<size_t>(end - start));
    const char* file = luaL_gsub(L, lua_tostring(L, -1), "?", name);
    lua_remove(L, -2);
    const int status = luaL_loadfile(L, file);
    if (status == 0) {
        lua_remove(L, -2);
        name_loader(L);
        return true;
    }
    if (status != LUA_ERRFILE)
        luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, file, lua_tostring(L, -1));
    lua_pop(L, 1);
    lua_pushfstring(L, "\n\tno file '%s'", file);
    lua_remove(L, -2);
    lua_concat(L, 2);
    return false;
}

// Searches the ';'-separated templates of the global LUA_PATH, when it is a
// string, with each '?' replaced by the module's name.
int search_global_lua_path(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    lua_getglobal(L, "LUA_PATH");
    if (lua_type(L, 2) != LUA_TSTRING) return 0;
    lua_pushliteral(L, "");
    for (const char* start = lua_tostring(L, 2); *start != '\0';) {
        const char* end = std::strchr(start, ';');
        if (!end) end = start + std::strlen(start);
        if (end > start && try_template(L, name, start, end)) return 1;
        start = *end == ';' ? end + 1 : end;
    }
    return 1;
}

}  // namespace

void open_module_system(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_setglobal(L, "_LOADED");
    lua_getglobal(L, LUA_LOADLIBNAME);
    lua_getfield(L, -1, "loaders");
    // loaders: 1 preload, 2 package.path, 3 package.cpath, 4 all-in-one C
    const int count = static_cast<int>(lua_objlen(L, -1));
    for (int i = count; i >= 3; --i) {
        lua_rawgeti(L, -1, i);
        lua_rawseti(L, -2, i + 1);
    }
    lua_rawgeti(L, -1, 2);
    lua_pushcclosure(L, search_package_path, 1);
    lua_rawseti(L, -2, 3);
    lua_pushcfunction(L, search_global_lua_path);
    lua_rawseti(L, -2, 2);
    lua_pop(L, 2);
}
