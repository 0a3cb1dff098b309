#pragma once
#include <string>

namespace platform {

// The running executable's absolute path (empty if it cannot be read).
std::string executable_path();

}  // namespace platform
