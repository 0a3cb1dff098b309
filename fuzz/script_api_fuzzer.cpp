// Calls every script function that start-up registers, except those listed
// in `excluded` with the reason, with fuzzed argument lists: nil, booleans,
// numbers, strings, tables, forged light userdata, socket numbers, and the
// results of earlier calls (semaphore, menu and service handles, database
// objects), as a hostile or careless script could. Also luasql's functions,
// every function of the database kinds' metatables, and table.setn.
//
// Constrained: sleep always gets 0; SemaWait's semaphore is signalled first,
// so a real one never blocks; OpenSCManager's unit directory is a private
// scratch directory, emptied after each input; DISPLAY and NOTIFY_SOCKET are
// unset, so tray, menu and service calls take their no-desktop, no-systemd
// paths; the one socket handed out is a socket pair whose other end has
// stopped writing and whose sends time out, so receives and sends return.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <lua.hpp>

#include "app/script_globals.h"
#include "host/lua_gil.h"
#include "luasql/sql_kind.h"
#include "net/socket_layer.h"
#include "net/socket_table.h"
#include "win32/win32_library.h"

namespace {

constexpr int pool_size = 32;
constexpr int max_calls = 48;

// Functions a call of which would run commands, end or stop the process,
// reach the network or the desktop, or block for ever by design.
struct Exclusion {
    const char* name;
    const char* reason;
};
const Exclusion excluded[] = {
    {"system", "runs a command"},
    {"raise", "signals the process"},
    {"ShellExecute", "starts programs"},
    {"net_Connect", "reaches the network"},
    {"net_Server", "listens on the network; its foreground run never returns"},
    {"create_thread", "runs fuzzed values on other threads"},
    {"WinLoop", "waits for messages for ever"},
    {"AllocConsole", "takes the terminal and the standard streams"},
    {"FreeConsole", "drops the terminal and the standard streams"},
};

struct Harness {
    lua_State* L = nullptr;
    std::vector<std::string> names;  // of the functions in the registry table `functions`
    int functions = LUA_NOREF;
    std::string unit_directory;
};
Harness harness;

void keep_function(const std::string& name) {
    if (!lua_isfunction(harness.L, -1)) {
        lua_pop(harness.L, 1);
        return;
    }
    lua_rawgeti(harness.L, LUA_REGISTRYINDEX, harness.functions);
    lua_insert(harness.L, -2);
    lua_rawseti(harness.L, -2, static_cast<int>(harness.names.size()) + 1);
    lua_pop(harness.L, 1);
    harness.names.push_back(name);
}

// Every function field of the three database kinds' metatables: the methods,
// __gc and __tostring.
void keep_database_methods(lua_State* L) {
    for (const char* kind : {sql_environment_kind, sql_connection_kind, sql_cursor_kind}) {
        luaL_getmetatable(L, kind);
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            const std::string name = std::string(kind) + "." + lua_tostring(L, -2);
            keep_function(name);
        }
        lua_pop(L, 1);
    }
}

bool is_excluded(const char* name) {
    for (const Exclusion& exclusion : excluded)
        if (std::strcmp(exclusion.name, name) == 0) return true;
    return false;
}

// Every registered global function but the excluded ones; an exclusion that
// names no registered function is a stale list, and stops the fuzzer.
void keep_global_functions(lua_State* L) {
    const std::vector<const luaL_Reg*> functions = script_global_functions();
    for (const Exclusion& exclusion : excluded) {
        const bool registered = std::any_of(functions.begin(), functions.end(), [&](const luaL_Reg* f) {
            return std::strcmp(f->name, exclusion.name) == 0;
        });
        if (!registered) std::abort();
    }
    for (const luaL_Reg* function : functions) {
        if (is_excluded(function->name)) continue;
        lua_getglobal(L, function->name);
        keep_function(function->name);
    }
}

void keep_field(lua_State* L, const char* table, const char* field) {
    lua_getglobal(L, table);
    lua_getfield(L, -1, field);
    lua_remove(L, -2);
    keep_function(std::string(table) + "." + field);
}

void set_up() {
    unsetenv("DISPLAY");
    unsetenv("NOTIFY_SOCKET");
    char scratch[] = "/tmp/vok-api-fuzz-XXXXXX";
    if (!mkdtemp(scratch)) std::abort();
    harness.unit_directory = scratch;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(harness.unit_directory, ignored);
    });
    lua_State* L = harness.L = luaL_newstate();
    win32_startup();
    lua_gil_enter();
    char name[] = "script_api_fuzzer";
    char* argv[] = {name, nullptr};
    register_script_globals(L, {1, argv, "."});
    lua_newtable(L);
    harness.functions = luaL_ref(L, LUA_REGISTRYINDEX);
    keep_global_functions(L);
    keep_field(L, "luasql", "mysql");
    keep_field(L, "table", "setn");
    keep_database_methods(L);
    lua_settop(L, 0);
}

struct Input {
    FuzzedDataProvider& data;
    int pool;          // stack index of the table of values seen so far
    int pooled = 0;
    int32_t socket;    // ours, in the socket table
    int32_t peer;      // the other end, not ours
};

void push_value(Input& in, int depth);

void push_table(Input& in, int depth) {
    lua_State* L = harness.L;
    lua_newtable(L);
    const int count = in.data.ConsumeIntegralInRange(0, 6);
    for (int i = 1; i <= count; ++i) {
        push_value(in, depth + 1);
        lua_rawseti(L, -2, in.data.ConsumeBool() ? i : in.data.ConsumeIntegralInRange(-2, 9));
    }
}

void push_number(Input& in) {
    static const double interesting[] = {0, 1, -1, 2, 0.5, -0.5, 256, 2147483647.0, -2147483648.0,
                                         4294967296.0, 1e300, -1e300, 1.0 / 0.0, 0.0 / 0.0};
    if (in.data.ConsumeBool()) {
        lua_pushnumber(harness.L, in.data.PickValueInArray(interesting));
    } else {
        lua_pushnumber(harness.L, in.data.ConsumeFloatingPoint<double>());
    }
}

void push_value(Input& in, int depth) {
    lua_State* L = harness.L;
    switch (in.data.ConsumeIntegralInRange(0, 8)) {
        case 0:
            lua_rawgeti(L, in.pool, in.data.ConsumeIntegralInRange(1, pool_size));
            break;
        case 1: lua_pushnil(L); break;
        case 2: lua_pushboolean(L, in.data.ConsumeBool()); break;
        case 3: push_number(in); break;
        case 4: {
            const std::string text = in.data.ConsumeRandomLengthString(300);
            lua_pushlstring(L, text.data(), text.size());
            break;
        }
        case 5:
            if (depth < 3) push_table(in, depth);
            else lua_pushnil(L);
            break;
        case 6:  // a forged handle: small numbers and odd addresses
            lua_pushlightuserdata(L, reinterpret_cast<void*>(in.data.ConsumeIntegral<uintptr_t>()));
            break;
        case 7: lua_pushnumber(L, in.socket); break;
        default:
            lua_pushnumber(L, in.data.PickValueInArray({0, 1, 2, -1, in.peer}));
            break;
    }
}

void keep_result(Input& in, int index) {
    lua_pushvalue(harness.L, index);
    lua_rawseti(harness.L, in.pool, in.pooled++ % pool_size + 1);
}

bool named(const std::string& name, const char* expected) { return name == expected; }

// Pushes the function and its arguments, constrained as the file comment says.
int push_call(Input& in, const std::string& name, int function) {
    lua_State* L = harness.L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, harness.functions);
    lua_rawgeti(L, -1, function);
    lua_remove(L, -2);
    int count = in.data.ConsumeIntegralInRange(0, 5);
    for (int i = 0; i < count; ++i) push_value(in, 0);
    if (named(name, "sleep")) {
        lua_settop(L, lua_gettop(L) - count);
        lua_pushnumber(L, 0);
        count = 1;
    } else if (named(name, "OpenSCManager")) {
        lua_settop(L, lua_gettop(L) - count + (count > 0 ? 1 : 0));
        if (count == 0) lua_pushnil(L);
        lua_pushstring(L, harness.unit_directory.c_str());
        count = 2;
    } else if (named(name, "SemaWait") && count > 0) {
        lua_getglobal(L, "SemaSignal");
        lua_pushvalue(L, -1 - count);
        lua_call(L, 1, 0);
    }
    return count;
}

void call_functions(Input& in) {
    lua_State* L = harness.L;
    const int calls = in.data.ConsumeIntegralInRange(1, max_calls);
    for (int i = 0; i < calls && in.data.remaining_bytes() > 0; ++i) {
        const int function = in.data.ConsumeIntegralInRange<int>(1, harness.names.size());
        const int base = lua_gettop(L);
        const int count = push_call(in, harness.names[function - 1], function);
        if (lua_pcall(L, count, LUA_MULTRET, 0) == 0) {
            for (int r = base + 1; r <= lua_gettop(L); ++r) keep_result(in, r);
        }
        lua_settop(L, base);
    }
}

// Semaphores and service handles live outside the Lua state: release every
// one the input left, whatever it is (the functions ignore other values).
void release_handles(Input& in) {
    lua_State* L = harness.L;
    for (int i = 1; i <= pool_size; ++i) {
        for (const char* release : {"SemaDelete", "CloseServiceHandle"}) {
            lua_getglobal(L, release);
            lua_rawgeti(L, in.pool, i);
            lua_call(L, 1, 0);
        }
    }
}

void clear_unit_directory() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(harness.unit_directory, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

void open_socket_pair(Input& in) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    const timeval brief{0, 20000};
    setsockopt(ends[0], SOL_SOCKET, SO_SNDTIMEO, &brief, sizeof brief);
    const std::string incoming = in.data.ConsumeRandomLengthString(600);
    if (write(ends[1], incoming.data(), incoming.size()) < 0) std::abort();
    shutdown(ends[1], SHUT_WR);
    socket_table::adopt(ends[0]);
    in.socket = ends[0];
    in.peer = ends[1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!harness.L) set_up();
    lua_State* L = harness.L;
    FuzzedDataProvider provider(data, size);
    Input in{provider, 0, 0, -1, -1};
    lua_settop(L, 0);
    lua_newtable(L);
    in.pool = lua_gettop(L);
    open_socket_pair(in);
    call_functions(in);
    release_handles(in);
    net_close_socket(in.socket);
    close(in.peer);
    clear_unit_directory();
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
