// Runs a program in a console of its own and sends that console Ctrl+C for
// each line that reaches standard input, so that the integration tests under
// Wine stop a program as a user does. The program adopts the console (it is
// this one's child), writes where this one writes, and reads nothing; this
// one ends with the program's exit code. The program ends with this one,
// also when a test kills this one: it runs in a job that closes with it.
//   console_ctrl_c.exe PROGRAM [ARGUMENTS...]
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The command line after this program's own name.
std::string program_command_line() {
    const char* line = GetCommandLineA();
    const bool quoted = *line == '"';
    for (++line; *line && (quoted ? *line != '"' : *line != ' '); ++line) {
    }
    if (quoted && *line) ++line;
    while (*line == ' ') ++line;
    return line;
}

// The console's Ctrl+C is the program's to handle, not this one's.
BOOL WINAPI go_on(DWORD) { return TRUE; }

DWORD WINAPI send_ctrl_c_per_line(void*) {
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    return 0;
}

// A job whose processes end when its last handle, this process's, closes.
HANDLE job_ending_with_this_process() {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job && SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) return job;
    std::fprintf(stderr, "job object failed (%lu)\n", GetLastError());
    return nullptr;
}

}  // namespace

int main() {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    startup.hStdInput = CreateFileA("NUL", GENERIC_READ, 0, &inheritable, OPEN_EXISTING, 0, nullptr);
    // The console Wine gives a program started from Linux carries no control
    // events; one of our own does.
    FreeConsole();
    if (!AllocConsole()) {
        std::fprintf(stderr, "AllocConsole failed (%lu)\n", GetLastError());
        return 125;
    }
    SetConsoleCtrlHandler(go_on, TRUE);
    HANDLE job = job_ending_with_this_process();
    if (!job) return 125;
    std::string command = program_command_line();
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "CreateProcess failed (%lu)\n", GetLastError());
        return 125;
    }
    if (!AssignProcessToJobObject(job, process.hProcess)) {
        std::fprintf(stderr, "AssignProcessToJobObject failed (%lu)\n", GetLastError());
        TerminateProcess(process.hProcess, 125);
        return 125;
    }
    ResumeThread(process.hThread);
    CloseHandle(CreateThread(nullptr, 0, send_ctrl_c_per_line, nullptr, 0, nullptr));
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
