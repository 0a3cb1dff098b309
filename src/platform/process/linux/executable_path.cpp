/*
 * Asks Linux for the running program's path and the dynamic loader for its handle.
 */
#include "platform/process/executable_path.h"

#include <dlfcn.h>

#include <climits>
#include <unistd.h>

namespace platform {

std::string executable_path() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminator and cuts long paths silently, so a completely filled buffer
    // counts as failure.
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof buffer)) return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}

void* executable_module() { return dlopen(nullptr, RTLD_LAZY); }

}  // namespace platform
