#pragma once
// Opening a file the way a desktop shell does: a program is started directly
// with its parameters, anything else (a document, a folder, an address) goes
// to the desktop's opener, xdg-open, as one argument. No shell ever reads the
// texts. What is started runs detached from us, in `directory` when given.
namespace platform {

// `file` names a program when, taken relative to `directory` (when given), it
// is an executable regular file, or when it is a bare name of a program on the
// search path. Null or empty `file`: nothing happens.
void shell_open(const char* file, const char* parameters, const char* directory);

}  // namespace platform
