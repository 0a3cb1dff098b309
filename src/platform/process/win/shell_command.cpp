// Commands run by cmd.exe, as the C library's system does on Windows.
#include "platform/process/shell_command.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

// Starts cmd.exe on `command` with `stream_in` or `stream_out` (when not
// null) in place of its standard input or output; its process handle, or null.
HANDLE start_command(const char* command, HANDLE stream_in, HANDLE stream_out) {
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    // With STARTF_USESTDHANDLES all three streams come from this structure, so those not
    // redirected are filled in with our own.
    start.hStdInput = stream_in ? stream_in : GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = stream_out ? stream_out : GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::string line = std::string("cmd.exe /c ") + command;
    PROCESS_INFORMATION started{};
    // TRUE lets the child inherit our inheritable handles, which is how it gets its end of the
    // pipe.
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &started))
        return nullptr;
    CloseHandle(started.hThread);
    // The process handle now belongs to the caller; wait_for_command closes it.
    return started.hProcess;
}

}  // namespace

// Blocks until the process ends and closes its handle even when the wait fails, so a child can be
// waited for only once.
int wait_for_command(intptr_t child) {
    const HANDLE process = reinterpret_cast<HANDLE>(child);
    DWORD status = 0;
    const bool waited = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &status);
    CloseHandle(process);
    return waited ? static_cast<int>(status) : -1;
}

int run_shell_command(const char* command) { return std::system(command); }

bool open_shell_pipe(const char* command, bool read_output, ShellPipe* pipe) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        errno = EMFILE;
        return false;
    }
    const HANDLE ours = read_output ? read_end : write_end, theirs = read_output ? write_end : read_end;
    // CreatePipe made both ends inheritable. If the child also held our write end, closing ours
    // would never give it end of input.
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    const HANDLE process = read_output ? start_command(command, nullptr, theirs) : start_command(command, theirs, nullptr);
    // The child has its own copy by now. Keeping this one open would stop a reader of its output
    // from ever seeing the end.
    CloseHandle(theirs);
    // On success the descriptor owns the handle, and closing the descriptor closes both; only the
    // failure path below closes the handle itself.
    const int descriptor = process ? _open_osfhandle(reinterpret_cast<intptr_t>(ours), read_output ? _O_RDONLY : _O_WRONLY) : -1;
    if (descriptor < 0) {
        if (process) wait_for_command(reinterpret_cast<intptr_t>(process));
        CloseHandle(ours);
        errno = ENOENT;
        return false;
    }
    pipe->descriptor = descriptor;
    pipe->child = reinterpret_cast<intptr_t>(process);
    return true;
}

}  // namespace platform
