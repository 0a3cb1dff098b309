// The console on Windows. vokserver is a GUI-subsystem program, so Windows
// gives it no console of its own: it adopts the console of the process that
// started it, and standard streams that the parent did not redirect are
// reopened on that console.
#include "platform/console/terminal.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

std::atomic<TerminalEventHandler> event_handler{nullptr};

bool redirected(DWORD stream) {
    const HANDLE handle = GetStdHandle(stream);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_CHAR;
}

void reopen(FILE* stream, DWORD which, const char* device, const char* mode) {
    if (!redirected(which)) std::freopen(device, mode, stream);
}

// Ctrl+C belongs to the one-shot signals (SIGINT); the console's other
// events keep Windows' numbers (Ctrl+Break 1, close 2, log-off 5, shut-down 6).
BOOL WINAPI pass_control_event(DWORD event) {
    if (event == CTRL_C_EVENT) return FALSE;
    event_handler.load()(event);
    return TRUE;
}

}  // namespace

bool terminal_present() {
    if (GetConsoleWindow()) return true;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    terminal_reopen_std_streams();
    return true;
}

// The C runtime takes line buffering for full buffering, so standard output
// goes unbuffered.
void output_streams_write_through() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

bool terminal_reopen_std_streams() {
    if (!GetConsoleWindow() && !AllocConsole()) return false;
    reopen(stdout, STD_OUTPUT_HANDLE, "CONOUT$", "w");
    reopen(stderr, STD_ERROR_HANDLE, "CONOUT$", "w");
    reopen(stdin, STD_INPUT_HANDLE, "CONIN$", "r");
    output_streams_write_through();
    return true;
}

void terminal_set_title(const char* title) {
    if (title) SetConsoleTitleA(title);
}

void terminal_on_control_event(TerminalEventHandler handler) {
    if (!event_handler.exchange(handler)) SetConsoleCtrlHandler(pass_control_event, TRUE);
}

int output_file_open(const char* path) {
    return _open(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

void output_redirect_to(int file) {
    std::fflush(stdout);
    std::fflush(stderr);
    _dup2(file, 1);
    _dup2(1, 2);
    _close(file);
}

void terminal_leave() { FreeConsole(); }

}  // namespace platform
