// Start-up: prepare the process, build the one Lua state, register every
// global in its fixed order, run the script, and end.
#include <unistd.h>

#include <string>

#include <lua.hpp>

#include "app/script_globals.h"
#include "host/lua_compat.h"
#include "host/lua_gil.h"
#include "host/script_location.h"
#include "net/net_signal.h"
#include "net/socket_layer.h"
#include "platform/console/terminal.h"
#include "platform/process/executable_path.h"
#include "platform/process/file_paths.h"
#include "platform/tls/tls_context.h"
#include "win32/console.h"
#include "win32/win32_library.h"

namespace {

std::string enter_executable_directory() {
    const std::string directory = platform::directory_of(platform::executable_path(), platform::native_path_style);
    // A failure is not reported: relative paths then resolve as the caller gave them.
    if (!directory.empty()) [[maybe_unused]] const int unused = chdir(directory.c_str());
    return directory;
}

}  // namespace

// The state is never closed; it lives, reachable from here, until the process ends.
lua_State* vok_process_state = nullptr;

int main(int argc, char** argv) {
    platform::output_streams_write_through();
    platform::tls::start_library();
    const std::string executable_directory = enter_executable_directory();
    console_adopt_parent();
    console_install_ctrl_handler();
    win32_startup();
    if (net_startup() != 0) return -1;
    install_net_signal();
    const std::string exedir = exedir_from(argv[0], executable_directory, platform::native_path_style);

    lua_State* L = vok_process_state = luaL_newstate();
    lua_gil_enter();
    register_script_globals(L, {argc, argv, exedir.c_str()});
    lua_main_state = L;
    const std::string script = script_path(exedir, script_name(argc, argv), platform::native_path_style);
    put_script_directory_on_package_path(L, script, platform::native_path_style);
    run_script_file(L, script.c_str());
    lua_main_state = nullptr;
    lua_gil_leave();
    net_cleanup();
    return 0;
}
