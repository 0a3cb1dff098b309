/*
 * Derives the script's path by string work alone, without asking the file system; directories keep
 * their trailing separator so that script_path can append a name directly.
 */
#include "host/script_location.h"

std::string directory_of(const std::string& path) {
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string exedir_from(const char* argv0, const std::string& executable_directory) {
    const std::string directory = directory_of(argv0 ? argv0 : "");
    const bool relative = !directory.empty() && directory[0] != '/';
    return relative ? executable_directory : directory;
}

const char* script_name(int argc, char** argv) {
    const char* name = "vokserver.lua";
    // Later names replace earlier ones: "a.lua b.lua -x c.lua" gives "b.lua".
    for (int i = 1; i < argc && argv[i][0] != '-'; ++i) name = argv[i];
    return name;
}

std::string script_path(const std::string& exedir, const char* name) {
    return name[0] == '/' ? std::string(name) : exedir + name;
}
