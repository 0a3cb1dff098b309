/*
 * Runs commands through the shell, either waiting for the end or leaving a pipe to the command
 * open. Both ways start the child in spawn_shell, which sets its signal mask and descriptors. For
 * a pipe, the caller receives our end and the child's id, which wait_for_command takes to collect
 * the exit status.
 */
#include "platform/process/shell_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signal/linux/program_signal_mask.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* shell_path = "/bin/sh";

// Starts the shell on `command`; `stream` (when not negative) becomes
// `descriptor` in the child. The command gets the standard streams and
// nothing else the process has open. Returns 0 or an error number.
int spawn_shell(const char* command, int descriptor, int stream, pid_t* child) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The calling thread may have signals blocked for the one-shot handler; the command gets the
    // mask from before that.
    const sigset_t mask = program_signal_mask();
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order: the pipe end is copied onto the standard stream before
    // everything from 3 up is closed, the original included.
    if (stream >= 0) posix_spawn_file_actions_adddup2(&actions, descriptor, stream);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command), nullptr};
    const int error = posix_spawn(child, shell_path, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

}  // namespace

int wait_for_command(intptr_t child) {
    int status = 0;
    while (waitpid(static_cast<pid_t>(child), &status, 0) < 0) {
        // A signal handler can interrupt the wait, which is then repeated; other errors, such as
        // no such child, give -1. The result is the raw wait status: exit code 3 comes back as
        // 768.
        if (errno != EINTR) return -1;
    }
    return status;
}

int run_shell_command(const char* command) {
    // A null command only asks whether a shell is available: 1 if so, 0 if not.
    if (!command) return access(shell_path, X_OK) == 0;
    pid_t child;
    return spawn_shell(command, -1, -1, &child) == 0 ? wait_for_command(child) : -1;
}

bool open_shell_pipe(const char* command, bool read_output, ShellPipe* pipe) {
    int ends[2];
    // Close-on-exec from the start, so a program started by another thread at this moment does not
    // inherit the ends.
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    const int ours = read_output ? ends[0] : ends[1], theirs = read_output ? ends[1] : ends[0];
    pid_t child = -1;
    const int error = spawn_shell(command, theirs, read_output ? STDOUT_FILENO : STDIN_FILENO, &child);
    pipe->child = child;
    // Our copy of the child's end must go: while a write end stayed open here, reading the output
    // would never reach its end.
    close(theirs);
    if (error != 0) {
        close(ours);
        // posix_spawn returns its error rather than setting errno; it is stored after the closes,
        // which may change errno.
        errno = error;
        return false;
    }
    pipe->descriptor = ours;
    return true;
}

}  // namespace platform
