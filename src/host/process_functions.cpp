// detach, system, bsystem, waitpid, raise and the signal numbers.
#include "host/host_library.h"
#include "host/lua_gil.h"
#include "host/script_api.h"
#include "platform/process/shell_command.h"
#include "platform/signal/one_shot_signal.h"
#include "platform/signal/signal_numbers.h"

namespace {

// detach and bsystem exist for scripts written for other systems.
int do_nothing(lua_State*) { return 0; }

// The command's exit status is not passed on.
int process_system(lua_State* L) {
    const char* command = arg_text(L, 1);
    without_lua_gil([command] { platform::run_shell_command(command); });
    return 0;
}

int process_waitpid(lua_State* L) { return return_last_argument(L); }

// A number that is not a signal is refused silently.
int process_raise(lua_State* L) {
    const int number = arg_int(L, 1);
    without_lua_gil([number] { platform::raise_signal(number); });
    return 0;
}

}  // namespace

const luaL_Reg process_functions[] = {
    {"detach", do_nothing},
    {"system", process_system},
    {"bsystem", do_nothing},
    {"waitpid", process_waitpid},
    {"raise", process_raise},
    {nullptr, nullptr},
};

const NamedNumber script_signal_numbers[] = {
    {"SIGINT", platform::signal_SIGINT},
    {"SIGTERM", platform::signal_SIGTERM},
    {"SIGABRT", platform::signal_SIGABRT},
    {nullptr, 0},
};
