// detach, system, bsystem, waitpid, raise and the signal numbers.
#include "host/host_register.h"
#include "host/lua_gil.h"
#include "host/script_api.h"
#include "platform/one_shot_signal.h"
#include "platform/shell_command.h"
#include "platform/signal_numbers.h"

namespace {

// detach and bsystem exist for scripts written for other systems.
int do_nothing(lua_State*) { return 0; }

// The command's exit status is not passed on.
int system(lua_State* L) {
    const char* command = arg_text(L, 1);
    lua_gil_leave();
    platform::run_shell_command(command);
    lua_gil_enter();
    return 0;
}

int waitpid(lua_State* L) { return return_last_argument(L); }

// A number that is not a signal is refused silently.
int raise(lua_State* L) {
    const int number = arg_int(L, 1);
    lua_gil_leave();
    platform::raise_signal(number);
    lua_gil_enter();
    return 0;
}

}  // namespace

void register_process_functions(lua_State* L) {
    register_function(L, "detach", do_nothing);
    register_function(L, "system", system);
    register_function(L, "bsystem", do_nothing);
    register_function(L, "waitpid", waitpid);
    register_function(L, "raise", raise);
    register_number(L, "SIGINT", signal_SIGINT);
    register_number(L, "SIGTERM", signal_SIGTERM);
    register_number(L, "SIGABRT", signal_SIGABRT);
}
