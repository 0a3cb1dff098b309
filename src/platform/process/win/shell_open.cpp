#include "platform/process/shell_open.h"

#include <windows.h>
#include <shellapi.h>

namespace platform {

// Windows' own shell does what the desktop's opener does elsewhere.
void shell_open(const char* file, const char* parameters, const char* directory) {
    if (!file || !*file) return;
    ShellExecuteA(nullptr, "open", file, parameters, directory, SW_SHOWNORMAL);
}

}  // namespace platform
