#include "platform/process/shell_open.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/linux/inherited_descriptors.h"
#include "platform/process/command_line.h"

namespace platform {
namespace {

bool executable_file(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string in_directory(const std::string& file, const char* directory) {
    if (file[0] == '/' || !directory || !*directory) return file;
    return std::string(directory) + "/" + file;
}

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t colon = directories.find(':', start);
        const std::string directory = directories.substr(start, colon - start);
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (executable_file(candidate)) return candidate;
        if (colon == std::string::npos) return "";
        start = colon + 1;
    }
}

// The program is started after the change into its directory, so a path
// relative to ours must not be read relative to that one.
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here)) return "";
    return std::string(here) + "/" + path;
}

// The program's absolute path, or empty when `file` is no program.
std::string program_path(const std::string& file, const char* directory) {
    const std::string candidate = in_directory(file, directory);
    if (executable_file(candidate)) return absolute(candidate);
    if (file.find('/') == std::string::npos) return absolute(find_on_path(file));
    return "";
}

// Runs in the freshly forked child: only calls that are safe there.
[[noreturn]] void become(const char* path, char* const argv[], const char* directory) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    setsid();
    close_inherited_descriptors();
    if (directory && *directory && chdir(directory) != 0) _exit(127);
    execv(path, argv);
    _exit(127);
}

// Forks twice, so that the program is nobody's child here and no zombie is
// left behind; the middle process ends at once and is reaped.
void start_detached(const std::string& path, const std::vector<std::string>& arguments,
                    const char* directory) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t middle = fork();
    if (middle == 0) {
        if (fork() == 0) become(path.c_str(), argv.data(), directory);
        _exit(0);
    }
    if (middle < 0) return;
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

void shell_open(const char* file, const char* parameters, const char* directory) {
    if (!file || !*file) return;
    const std::string program = program_path(file, directory);
    if (!program.empty()) {
        std::vector<std::string> arguments{file};
        for (std::string& parameter : split_command_line(parameters ? parameters : ""))
            arguments.push_back(std::move(parameter));
        start_detached(program, arguments, directory);
        return;
    }
    // A name that starts with '-' must not read as one of the opener's options.
    const std::string document = file[0] == '-' ? std::string("./") + file : std::string(file);
    const std::string opener = find_on_path("xdg-open");
    if (!opener.empty()) start_detached(opener, {"xdg-open", document}, directory);
}

}  // namespace platform
