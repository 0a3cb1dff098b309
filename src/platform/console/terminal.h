#pragma once
// The controlling terminal, which stands in for a console.

#include <cstdint>

namespace platform {

// Lets what is written reach a pipe, a file or the journal as it happens
// (and a process ended by a second signal lose none of it): standard output
// line by line, or unbuffered where the C library has no line buffering,
// standard error unbuffered.
void output_streams_write_through();

// Whether the process has a controlling terminal it can open.
bool terminal_present();

// Reopens standard output and error ("w") and standard input ("r") on the
// controlling terminal; false, with the streams untouched, when there is none,
// and false when a stream could not be reopened.
bool terminal_reopen_std_streams();

// Writes the title sequence to the controlling terminal, without the control
// characters of `title` (they could drive the terminal). Nothing without one.
void terminal_set_title(const char* title);

// Sends the terminal's control events to `handler` on the signal-receiving
// thread: a hang-up (the terminal closed) is the close event 2, Ctrl+\ the
// break event 1. The first call must come before other threads start.
using TerminalEventHandler = void (*)(uint32_t event);
void terminal_on_control_event(TerminalEventHandler handler);

// A file that standard output and error can be sent to, appended to and
// created when missing, not inherited by programs we start; -1 with errno.
int output_file_open(const char* path);
// Sends standard output and error to `file` (from output_file_open) from now on.
void output_redirect_to(int file);

// Gives up the controlling terminal: standard streams on it move to /dev/null,
// and a later hang-up of that terminal no longer reaches the process.
void terminal_leave();

}  // namespace platform
