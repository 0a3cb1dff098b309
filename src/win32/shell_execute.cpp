// Requests to the desktop shell. The window and the show command concern only
// how a Windows shell would present the result; they change nothing here.
#include <cstring>

#include "host/script_api.h"
#include "platform/process/shell_open.h"
#include "win32/win32_library.h"

namespace {

// The default operation (none given) and the two that open something.
bool opens(const char* operation) {
    return !operation || !*operation || std::strcmp(operation, "open") == 0 ||
           std::strcmp(operation, "explore") == 0;
}

int ShellExecute(lua_State* L) {
    const char* operation = arg_text(L, 2);
    if (opens(operation)) platform::shell_open(arg_text(L, 3), arg_text(L, 4), arg_text(L, 5));
    return 0;
}

}  // namespace

const luaL_Reg shell_execute_functions[] = {
    {"ShellExecute", ShellExecute},
    {nullptr, nullptr},
};
