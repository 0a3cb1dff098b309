#pragma once
// Where the executable lives and which script it runs.
#include <string>

// The directory of an executable path, with its trailing separator.
std::string directory_of(const std::string& path);

// EXEDIR: argv[0] up to and including its last '/' or '\'; "" for a bare
// name. A relative directory part would resolve twice once the working
// directory is the executable's, so it becomes `executable_directory`.
std::string exedir_from(const char* argv0, const std::string& executable_directory);

// The last argument before the first one starting with '-', or "vokserver.lua".
const char* script_name(int argc, char** argv);

// EXEDIR followed by the name; an absolute name stands as it is.
std::string script_path(const std::string& exedir, const char* name);
