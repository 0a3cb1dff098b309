/*
 * Asks Windows for the running program's path and its module handle.
 */
#include "platform/process/executable_path.h"

#include <windows.h>

namespace platform {

std::string executable_path() {
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length that fills the buffer means a truncated path, treated like a failure.
    return length == 0 || length >= sizeof path ? std::string() : std::string(path, length);
}

void* executable_module() { return GetModuleHandleW(nullptr); }

}  // namespace platform
