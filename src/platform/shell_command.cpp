/*
 * Runs the command as a child shell and blocks until it ends, returning the raw wait status. The
 * mask from program_signal_mask goes into the spawn attributes, so signals this process has
 * blocked for itself do not stay blocked in the child.
 */
#include "platform/shell_command.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/one_shot_signal.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* shell_path = "/bin/sh";

int wait_for(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // An interrupted wait leaves the child unreaped, so only EINTR goes round again.
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

int run_shell_command(const char* command) {
    if (!command) return access(shell_path, X_OK) == 0;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    const sigset_t mask = program_signal_mask();
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // The command gets the standard streams and nothing else the process has open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command), nullptr};
    pid_t child;
    const int error = posix_spawn(&child, shell_path, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number. The status stays encoded: exit code 3 comes back as
    // 768, for WEXITSTATUS to unpack.
    return error == 0 ? wait_for(child) : -1;
}

}  // namespace platform
