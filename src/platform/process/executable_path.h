#pragma once
#include <string>

namespace platform {

// The running executable's absolute path (empty if it cannot be read).
std::string executable_path();

// The running executable's module handle, which window classes are registered with.
void* executable_module();

}  // namespace platform
