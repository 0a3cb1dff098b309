/*
 * Works on the process's controlling terminal through its device file: finds out whether there is
 * one, points the standard streams at it, sets its title and detaches from it. Descriptors opened
 * here for a check, a title or the detaching are closed again before the function returns.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace platform {
namespace {

const char* const terminal_device = "/dev/tty";

int open_terminal(int flags) { return open(terminal_device, flags | O_NOCTTY | O_CLOEXEC); }

void move_to(int source, int target) {
    if (source >= 0 && source != target) dup2(source, target);
}

}  // namespace

bool terminal_present() {
    const int terminal = open_terminal(O_RDWR);
    if (terminal < 0) return false;
    close(terminal);
    return true;
}

bool terminal_reopen_std_streams() {
    if (!terminal_present()) return false;
    std::freopen(terminal_device, "w", stdout);
    std::freopen(terminal_device, "w", stderr);
    std::freopen(terminal_device, "r", stdin);
    return true;
}

void terminal_set_title(const char* title) {
    const int terminal = open_terminal(O_WRONLY);
    if (terminal < 0) return;
    std::string sequence = "\033]0;";
    // Control bytes are left out, since a BEL or ESC inside the title would end the sequence
    // early; bytes from 0x80 up pass, so UTF-8 text survives. A null title sends an empty one.
    for (const char* c = title ? title : ""; *c; ++c)
        if (static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7f) sequence += *c;
    sequence += '\a';
    [[maybe_unused]] const ssize_t written = write(terminal, sequence.data(), sequence.size());
    close(terminal);
}

void terminal_leave() {
    // Ignored first: giving up the terminal as session leader hangs it up, and
    // the shell that started us may later send its hang-up to our process group.
    std::signal(SIGHUP, SIG_IGN);
    // Flushed while the streams still lead to the terminal; later the buffered text would go to
    // the null device.
    std::fflush(stdout);
    std::fflush(stderr);
    const int null_device = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int stream = 0; stream <= 2; ++stream)
        if (isatty(stream)) move_to(null_device, stream);
    // If a standard stream was closed, open may have returned 0, 1 or 2; that descriptor then
    // stays as the stream.
    if (null_device > 2) close(null_device);
    const int terminal = open_terminal(O_RDWR);
    if (terminal >= 0) {
        ioctl(terminal, TIOCNOTTY);
        close(terminal);
    }
}

}  // namespace platform
