#include "platform/process/file_paths.h"

namespace platform {

const PathStyle native_path_style = PathStyle::windows;

}  // namespace platform
