#pragma once
// Where the executable lives and which script it runs, by the path rules
// given (the system's own in the program, either in tests).
#include <string>

#include "platform/process/file_paths.h"

struct lua_State;

// EXEDIR: argv[0] up to and including its last separator; "" for a bare
// name. A relative directory part would resolve twice once the working
// directory is the executable's, so it becomes `executable_directory`.
std::string exedir_from(const char* argv0, const std::string& executable_directory, platform::PathStyle style);

// The last argument before the first one starting with '-', or "vokserver.lua".
const char* script_name(int argc, char** argv);

// EXEDIR followed by the name; an absolute name stands as it is.
std::string script_path(const std::string& exedir, const char* name, platform::PathStyle style);

// Puts the directory of the script at `path` first on package.path, so that
// `require` finds the modules beside a script wherever it was started from.
void put_script_directory_on_package_path(lua_State* L, const std::string& path, platform::PathStyle style);
