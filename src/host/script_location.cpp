#include "host/script_location.h"

#include <lua.hpp>

std::string exedir_from(const char* argv0, const std::string& executable_directory, platform::PathStyle style) {
    const std::string directory = platform::directory_of(argv0 ? argv0 : "", style);
    const bool relative = !directory.empty() && !platform::is_absolute_path(directory, style);
    return relative ? executable_directory : directory;
}

const char* script_name(int argc, char** argv) {
    const char* name = "vokserver.lua";
    // Later names replace earlier ones: "a.lua b.lua -x c.lua" gives "b.lua".
    for (int i = 1; i < argc && argv[i][0] != '-'; ++i) name = argv[i];
    return name;
}

std::string script_path(const std::string& exedir, const char* name, platform::PathStyle style) {
    return platform::is_absolute_path(name, style) ? std::string(name) : exedir + name;
}

void put_script_directory_on_package_path(lua_State* L, const std::string& path, platform::PathStyle style) {
    const std::string directory = platform::directory_of(path, style);
    if (directory.empty()) return;
    lua_getglobal(L, LUA_LOADLIBNAME);
    lua_getfield(L, -1, "path");
    lua_pushfstring(L, "%s?.lua;%s", directory.c_str(), lua_tostring(L, -1));
    lua_setfield(L, -3, "path");
    lua_pop(L, 2);
}
