/*
 * Gives scripts a console backed by the terminal and keeps console_attached, the flag that
 * HasConsole reports. AllocConsole and console_adopt_parent set it to 1, and FreeConsole clears
 * it. Control events come in through the handler that AllocConsole installs and go on as SIGINT,
 * whatever the event was.
 */
#include "win32/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/script_api.h"
#include "platform/console/terminal.h"
#include "platform/signal/one_shot_signal.h"
#include "platform/signal/signal_numbers.h"
#include "win32/win32_library.h"

std::atomic<int32_t> console_attached{0};

namespace {

const char* const redirection_file = "stdout.txt";

// Opened before the terminal is left, so that a failure can still be seen there.
int open_redirection_file() {
    const int file = platform::output_file_open(redirection_file);
    if (file < 0)
        std::fprintf(stderr, "FreeConsole: cannot open %s: %s\n", redirection_file,
                     std::strerror(errno));
    return file;
}

int AllocConsole(lua_State* L) {
    const char* title = arg_text(L, 1);
    console_attached = 1;
    platform::terminal_set_title(title);
    console_install_ctrl_handler();
    console_reopen_std_streams();
    return 0;
}

int FreeConsole(lua_State* L) {
    console_attached = 0;
    // NaN counts as not 0, as any comparison with it fails.
    const bool redirect = !(lua_tonumber(L, 1) == 0);
    // lua_tonumber yields 0 for a missing or non-numeric argument, so a bare FreeConsole()
    // redirects nothing. After a failed open the descriptor is negative too, and the terminal is
    // still left.
    const int file = redirect ? open_redirection_file() : -1;
    platform::terminal_leave();
    if (file >= 0) platform::output_redirect_to(file);
    return 0;
}

int HasConsole(lua_State* L) {
    // Pushed as a number, and 0 is true in Lua, so a script has to compare the result with 0.
    lua_pushnumber(L, console_attached);
    return 1;
}

}  // namespace

const luaL_Reg console_functions[] = {
    {"AllocConsole", AllocConsole},
    {"FreeConsole", FreeConsole},
    {"HasConsole", HasConsole},
    {nullptr, nullptr},
};

void console_adopt_parent() {
    if (platform::terminal_present()) console_attached = 1;
}

bool console_ctrl_handler(uint32_t) {
    platform::raise_signal(platform::signal_SIGINT);
    return true;
}

void console_install_ctrl_handler() {
    platform::terminal_on_control_event([](uint32_t event) { console_ctrl_handler(event); });
}

void console_reopen_std_streams() { platform::terminal_reopen_std_streams(); }
