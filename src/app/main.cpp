// Start-up: prepare the process, build the one Lua state, register every
// extension in its fixed order, run the script, and end.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <lua.hpp>

#include "host/host_register.h"
#include "host/lua_compat.h"
#include "host/lua_gil.h"
#include "host/script_api.h"
#include "host/script_location.h"
#include "luasql/luasql.h"
#include "net/net.h"
#include "net/net_signal.h"
#include "platform/executable_path.h"
#include "win32/console.h"
#include "win32/win32_register.h"

namespace {

const char* const vok_version = VOK_VERSION;


std::string enter_executable_directory() {
    const std::string directory = directory_of(platform::executable_path());
    // A failure is not reported: relative paths then resolve as the caller gave them.
    if (!directory.empty()) [[maybe_unused]] const int unused = chdir(directory.c_str());
    return directory;
}

void set_arg_table(lua_State* L, int argc, char** argv) {
    lua_settop(L, 0);
    lua_newtable(L);
    for (int i = 0; i < argc; ++i) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i);
    }
    lua_setglobal(L, "arg");
}

int OnPrint(lua_State*) { return 0; }

}  // namespace

// The state is never closed; it lives, reachable from here, until the process ends.
lua_State* vok_process_state = nullptr;

int main(int argc, char** argv) {
    // Progress lines reach a pipe, a file or the journal as they happen, and
    // a process ended by a second signal loses none.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string executable_directory = enter_executable_directory();
    console_adopt_parent();
    console_install_ctrl_handler();
    lua_State* L = vok_process_state = luaL_newstate();
    open_standard_libraries(L);
    luasql_open_mysql(L);
    lua_settop(L, 0);
    win32_register(L);
    register_number(L, "WIN32", 1);
    set_arg_table(L, argc, argv);
    const std::string exedir = exedir_from(argv[0], executable_directory);
    register_string(L, "EXEDIR", exedir.c_str());
    if (net_startup() != 0) return -1;
    install_net_signal();
    net_register(L);
    register_process_functions(L);
    register_semaphore_functions(L);
    register_thread_functions(L);
    register_string(L, "VOKversion", vok_version);

    lua_gil_enter();
    lua_register(L, "OnPrint", OnPrint);
    lua_main_state = L;
    run_script_file(L, script_path(exedir, script_name(argc, argv)).c_str());
    lua_main_state = nullptr;
    lua_gil_leave();
    net_cleanup();
    return 0;
}
