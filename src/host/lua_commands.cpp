#include "host/lua_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <lua.hpp>

#include "host/lua_gil.h"
#include "platform/process/shell_command.h"

namespace {

// An io.popen file. The io library reads its first field only (a FILE**), so
// every file method works on it; the child is ours, to wait for at its close.
struct CommandFile {
    FILE* stream;
    intptr_t child;
};

// Lua 5.1's result of a file operation: true, or nil, the message and errno.
int file_result(lua_State* L, bool ok, const char* name) {
    if (ok) {
        lua_pushboolean(L, 1);
        return 1;
    }
    const int error = errno;
    lua_pushnil(L);
    if (name) {
        lua_pushfstring(L, "%s: %s", name, std::strerror(error));
    } else {
        lua_pushstring(L, std::strerror(error));
    }
    lua_pushinteger(L, error);
    return 3;
}

// os.execute([command]): the command's wait status, as the C library's system gives it.
int os_execute(lua_State* L) {
    const char* command = luaL_optstring(L, 1, nullptr);
    const int status = without_lua_gil([command] { return platform::run_shell_command(command); });
    lua_pushinteger(L, status);
    return 1;
}

// "r" or "w", each optionally followed by "e", as the C library's popen takes.
bool valid_mode(const char* mode) {
    return (mode[0] == 'r' || mode[0] == 'w') && mode[1 + std::strspn(mode + 1, "e")] == '\0';
}

// Gives up a started command whose pipe could not become a file: the command
// sees its pipe end, and the failure is reported.
int end_command(lua_State* L, const platform::ShellPipe& pipe) {
    const int error = errno;
    close(pipe.descriptor);
    without_lua_gil([&pipe] { return platform::wait_for_command(pipe.child); });
    errno = error;
    return file_result(L, false, nullptr);
}

// io.popen(command [, mode]): a file reading the command's output ("r", the
// default) or writing to its input ("w"); nil and a message when it cannot start.
int io_popen(lua_State* L) {
    const char* command = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    auto* file = static_cast<CommandFile*>(lua_newuserdata(L, sizeof(CommandFile)));
    *file = {nullptr, -1};
    luaL_getmetatable(L, LUA_FILEHANDLE);
    lua_setmetatable(L, -2);
    if (!valid_mode(mode)) {
        errno = EINVAL;
        return file_result(L, false, command);
    }
    // As Lua's own io.popen: the command sees what the script wrote to files it holds open.
    std::fflush(nullptr);
    platform::ShellPipe pipe;
    if (!platform::open_shell_pipe(command, mode[0] == 'r', &pipe)) return file_result(L, false, command);
    file->child = pipe.child;
    file->stream = fdopen(pipe.descriptor, mode[0] == 'r' ? "r" : "w");
    if (!file->stream) return end_command(L, pipe);
    return 1;
}

// True when the collector is closing the file: the io library calls the
// file's __close straight from the running function, here the files' __gc.
// Nothing below allocates, so no collection can start meanwhile.
bool closed_by_collector(lua_State* L) {
    lua_Debug running;
    if (!lua_getstack(L, 0, &running)) return false;
    lua_getinfo(L, "f", &running);
    luaL_getmetatable(L, LUA_FILEHANDLE);
    lua_getfield(L, -1, "__gc");
    const bool collecting = lua_rawequal(L, -1, -3) != 0;
    lua_pop(L, 3);
    return collecting;
}

int close_and_wait(FILE* stream, intptr_t child) {
    std::fclose(stream);
    return platform::wait_for_command(child);
}

// Closing an io.popen file (f:close, io.close) waits for its command with the
// lock released; true unless the wait failed. The collector's close keeps
// the lock: a finalizer runs inside whichever allocation set off the
// collection, in the middle of a function that may rely on holding the lock.
int io_pclose(lua_State* L) {
    auto* file = static_cast<CommandFile*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    FILE* stream = std::exchange(file->stream, nullptr);
    const intptr_t child = file->child;
    const auto close = [stream, child] { return close_and_wait(stream, child); };
    const int status = closed_by_collector(L) ? close() : without_lua_gil(close);
    return file_result(L, status != -1, nullptr);
}

}  // namespace

void open_command_functions(lua_State* L) {
    lua_getglobal(L, LUA_OSLIBNAME);
    lua_pushcfunction(L, os_execute);
    lua_setfield(L, -2, "execute");
    // The io library closes a file through the __close of the file's
    // environment, which a userdata takes from the function that made it.
    lua_getglobal(L, LUA_IOLIBNAME);
    lua_pushcfunction(L, io_popen);
    lua_newtable(L);
    lua_pushcfunction(L, io_pclose);
    lua_setfield(L, -2, "__close");
    lua_setfenv(L, -2);
    lua_setfield(L, -2, "popen");
    lua_pop(L, 2);
}
