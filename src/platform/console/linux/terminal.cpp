/*
 * Reaches the controlling terminal through its device, opened afresh for each use, so redirected
 * standard streams make no difference. SIGHUP and SIGQUIT become numbered events for one
 * atomically stored handler. Leaving the terminal and redirecting output both swap the descriptors
 * beneath stdio, after a flush.
 */
#include "platform/console/terminal.h"

#include "platform/signal/one_shot_signal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

namespace platform {
namespace {

const char* const terminal_device = "/dev/tty";

int open_terminal(int flags) { return open(terminal_device, flags | O_NOCTTY | O_CLOEXEC); }

std::atomic<TerminalEventHandler> event_handler{nullptr};
// Once the terminal is left, its hang-up is no concern of ours; the shell that
// started us may still send one to our process group when it exits.
std::atomic<bool> terminal_left{false};

bool pass_control_event(int linux_signal) {
    const uint32_t close_event = 2, break_event = 1;
    if (linux_signal == SIGHUP && terminal_left) return true;
    event_handler.load()(linux_signal == SIGHUP ? close_event : break_event);
    return true;
}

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

void output_streams_write_through() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

bool terminal_reopen_std_streams() {
    // Checked first because freopen closes the old stream even when the new open fails.
    if (!terminal_present()) return false;
    const bool output = std::freopen(terminal_device, "w", stdout) != nullptr;
    const bool error = std::freopen(terminal_device, "w", stderr) != nullptr;
    const bool input = std::freopen(terminal_device, "r", stdin) != nullptr;
    output_streams_write_through();
    return output && error && input;
}

void terminal_set_title(const char* title) {
    const int terminal = open_terminal(O_WRONLY);
    if (terminal < 0) return;
    std::string sequence = "\033]0;";
    // The cast keeps UTF-8 text: where char is signed, the bytes C3 A9 of an accented e are
    // negative and would be dropped as below 0x20.
    for (const char* c = title ? title : ""; *c; ++c)
        if (static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7f) sequence += *c;
    sequence += '\a';
    [[maybe_unused]] const ssize_t written = write(terminal, sequence.data(), sequence.size());
    close(terminal);
}

void terminal_on_control_event(TerminalEventHandler handler) {
    // The handler is stored before the signals are intercepted, so the first event finds it set; a
    // later call only swaps it.
    if (event_handler.exchange(handler)) return;  // the signals are intercepted already
    intercept_external_signal(SIGHUP, pass_control_event);
    intercept_external_signal(SIGQUIT, pass_control_event);
}

void terminal_leave() {
    // First: giving up the terminal as session leader hangs it up.
    terminal_left = true;
    std::fflush(stdout);
    std::fflush(stderr);
    // dup2 does not copy the close-on-exec flag, so programs started later inherit the replaced
    // standard streams but not this descriptor.
    const int null_device = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int stream = 0; stream <= 2; ++stream)
        if (isatty(stream)) move_to(null_device, stream);
    // If a standard stream was closed, open may have returned 0, 1 or 2; the descriptor then
    // serves as that stream and stays open.
    if (null_device > 2) close(null_device);
    const int terminal = open_terminal(O_RDWR);
    if (terminal >= 0) {
        ioctl(terminal, TIOCNOTTY);
        close(terminal);
    }
}

int output_file_open(const char* path) { return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); }

void output_redirect_to(int file) {
    // Flushed before the switch, so text buffered earlier still goes to the old output.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(file, STDOUT_FILENO);
    dup2(STDOUT_FILENO, STDERR_FILENO);
    close(file);
}

}  // namespace platform
