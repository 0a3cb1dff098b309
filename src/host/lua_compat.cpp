#include "host/lua_compat.h"
#include "host/lua_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "host/script_api.h"

namespace {

void open_library(lua_State* L, lua_CFunction opener, const char* name) {
    lua_pushcfunction(L, opener);
    // Lua 5.1 openers take the library's name as their argument, as require would pass it.
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

void copy_field(lua_State* L, const char* table, const char* field, const char* global) {
    lua_getglobal(L, table);
    lua_getfield(L, -1, field);
    lua_setglobal(L, global);
    lua_pop(L, 1);
}

struct ScriptFile {
    FILE* file = nullptr;
    bool first_read = true;
    bool skipping_first_line = false;
    char buffer[8192];
};

// Feeds the file to the parser; a first line starting with '#' is skipped
// to its end, however long, except for its newline, so line numbers stay right.
const char* read_script(lua_State*, void* data, size_t* size) {
    auto* script = static_cast<ScriptFile*>(data);
    for (;;) {
        *size = std::fread(script->buffer, 1, sizeof script->buffer, script->file);
        if (*size == 0) return nullptr;
        if (script->first_read) script->skipping_first_line = script->buffer[0] == '#';
        script->first_read = false;
        if (!script->skipping_first_line) return script->buffer;
        const void* newline = std::memchr(script->buffer, '\n', *size);
        if (newline) {
            script->skipping_first_line = false;
            const auto skipped = static_cast<size_t>(static_cast<const char*>(newline) - script->buffer);
            *size -= skipped;
            return script->buffer + skipped;
        }
    }
}

// Leaves either the main chunk or an error message on the stack.
int load_script(lua_State* L, const char* path) {
    ScriptFile script;
    script.file = std::fopen(path, "rb");
    if (!script.file) {
        lua_pushfstring(L, "cannot read %s: %s", path, std::strerror(errno));
        return LUA_ERRFILE;
    }
    const std::string chunk_name = std::string("@") + path;
    int status = lua_load(L, read_script, &script, chunk_name.c_str());
    // A file cut short by a read error may still parse, so the chunk or message from lua_load
    // gives way to the read error.
    if (std::ferror(script.file)) {
        lua_pop(L, 1);
        lua_pushfstring(L, "cannot read %s: %s", path, std::strerror(errno));
        status = LUA_ERRFILE;
    }
    std::fclose(script.file);
    return status;
}

void report_failure(lua_State* L) {
    lua_getglobal(L, "_ALERT");
    if (lua_isfunction(L, -1)) {
        // Puts the handler below the message, the order lua_pcall expects.
        lua_insert(L, -2);
        if (lua_pcall(L, 1, 0, 0) == 0) return;
    } else {
        lua_pop(L, 1);
    }
    // If _ALERT itself failed, its error has replaced the original message and is what gets
    // printed.
    std::fprintf(stderr, "%s\n", error_text(L, -1));
    lua_settop(L, 0);
}

}  // namespace

void open_standard_libraries(lua_State* L) {
    open_library(L, luaopen_base, "");
    open_library(L, luaopen_package, LUA_LOADLIBNAME);
    open_library(L, luaopen_table, LUA_TABLIBNAME);
    open_library(L, luaopen_string, LUA_STRLIBNAME);
    open_library(L, luaopen_math, LUA_MATHLIBNAME);
    open_library(L, luaopen_io, LUA_IOLIBNAME);
    open_library(L, luaopen_os, LUA_OSLIBNAME);
    // Needs the os and io tables, whose functions it replaces.
    open_command_functions(L);
    copy_field(L, LUA_LOADLIBNAME, "loadlib", "loadlib");
    open_table_sizes(L);
    open_module_system(L);
}

void run_script_file(lua_State* L, const char* path) {
    int status = load_script(L, path);
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    if (status != 0) report_failure(L);
}
