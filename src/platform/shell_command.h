#pragma once
// Runs a command through /bin/sh, as the C library's system does, with the
// signal mask programs are started with.

namespace platform {

// The command's wait status, or -1 when the shell could not be started. A
// null command runs nothing and reports whether a shell is available (non-zero).
int run_shell_command(const char* command);

}  // namespace platform
