#include "host/script_location.h"

std::string exedir_from(const char* argv0, const std::string& executable_directory, platform::PathStyle style) {
    const std::string directory = platform::directory_of(argv0 ? argv0 : "", style);
    const bool relative = !directory.empty() && !platform::is_absolute_path(directory, style);
    return relative ? executable_directory : directory;
}

const char* script_name(int argc, char** argv) {
    const char* name = "vokserver.lua";
    for (int i = 1; i < argc && argv[i][0] != '-'; ++i) name = argv[i];
    return name;
}

std::string script_path(const std::string& exedir, const char* name, platform::PathStyle style) {
    return platform::is_absolute_path(name, style) ? std::string(name) : exedir + name;
}
