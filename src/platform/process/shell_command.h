#pragma once
// Runs a command through /bin/sh, as the C library's system does, with the
// signal mask programs are started with and only the standard streams open.
#include <cstdint>

namespace platform {

// The command's wait status, or -1 when the shell could not be started. A
// null command runs nothing and reports whether a shell is available (non-zero).
int run_shell_command(const char* command);

// A command started with one end of a new pipe as its standard output (to
// read what it writes) or its standard input (to write to it); `descriptor`,
// close-on-exec, is the other end.
struct ShellPipe {
    int descriptor = -1;
    intptr_t child = -1;  // the process: its id, or its handle on Windows
};

// False, with errno set, when no pipe or no shell could be had.
bool open_shell_pipe(const char* command, bool read_output, ShellPipe* pipe);

// Waits for a command started by open_shell_pipe; its wait status, or -1.
int wait_for_command(intptr_t child);

}  // namespace platform
