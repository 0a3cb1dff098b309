#include "app/script_globals.h"

#include "host/host_library.h"
#include "host/lua_compat.h"
#include "host/script_api.h"
#include "luasql/luasql.h"
#include "net/net_library.h"
#include "win32/win32_library.h"

namespace {

const char* const vok_version = VOK_VERSION;

int OnPrint(lua_State*) { return 0; }

const luaL_Reg print_functions[] = {
    {"OnPrint", OnPrint},
    {nullptr, nullptr},
};

// Registered before the start-up values, as the original host did.
const ScriptLibrary desktop_libraries[] = {
    {tray_functions, nullptr},
    {menu_functions, nullptr},
    {message_loop_functions, nullptr},
    {shell_execute_functions, nullptr},
    {console_functions, nullptr},
    {service_control_functions, nullptr},
    {service_dispatch_functions, windows_numbers},
    {nullptr, nullptr},
};

// Registered after them.
const ScriptLibrary network_and_host_libraries[] = {
    {client_functions, nullptr},
    {frame_functions, nullptr},
    {server_functions, nullptr},
    {tls_functions, nullptr},
    {sleep_functions, nullptr},
    {stop_functions, nullptr},
    {address_limit_functions, nullptr},
    {server_figures_functions, nullptr},
    {random_functions, nullptr},
    {process_functions, script_signal_numbers},
    {semaphore_functions, nullptr},
    {thread_functions, nullptr},
    {nullptr, nullptr},
};

void set_arg_table(lua_State* L, int argc, char** argv) {
    lua_newtable(L);
    // Index 0 is the program itself, so with argc 3 the script finds its arguments in arg[1] and
    // arg[2], and #arg is 2.
    for (int i = 0; i < argc; ++i) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i);
    }
    lua_setglobal(L, "arg");
}

void add_functions(std::vector<const luaL_Reg*>* list, const ScriptLibrary* libraries) {
    // Only an entry with both pointers null ends the list; one with numbers alone adds no function
    // and the walk goes on.
    for (; libraries->functions || libraries->numbers; ++libraries) {
        for (const luaL_Reg* f = libraries->functions; f && f->name; ++f) list->push_back(f);
    }
}

}  // namespace

void register_script_globals(lua_State* L, const StartupGlobals& startup) {
    open_standard_libraries(L);
    luasql_open_mysql(L);
    lua_settop(L, 0);
    register_libraries(L, desktop_libraries);
    register_number(L, "WIN32", 1);
    set_arg_table(L, startup.argc, startup.argv);
    register_string(L, "EXEDIR", startup.exedir);
    register_libraries(L, network_and_host_libraries);
    register_string(L, "VOKversion", vok_version);
    register_functions(L, print_functions);
}

std::vector<const luaL_Reg*> script_global_functions() {
    std::vector<const luaL_Reg*> list;
    add_functions(&list, desktop_libraries);
    add_functions(&list, network_and_host_libraries);
    for (const luaL_Reg* f = print_functions; f->name; ++f) list.push_back(f);
    return list;
}
