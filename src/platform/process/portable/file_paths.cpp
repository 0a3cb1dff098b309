#include "platform/process/file_paths.h"

#include <cctype>

namespace platform {

namespace {

bool has_drive_letter(const std::string& path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

}  // namespace

bool is_path_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

bool is_absolute_path(const std::string& path, PathStyle style) {
    if (!path.empty() && is_path_separator(path[0], style)) return true;
    return style == PathStyle::windows && has_drive_letter(path);
}

std::string directory_of(const std::string& path, PathStyle style) {
    for (size_t end = path.size(); end > 0; --end) {
        if (is_path_separator(path[end - 1], style)) return path.substr(0, end);
    }
    return style == PathStyle::windows && has_drive_letter(path) ? path.substr(0, 2) : std::string();
}

}  // namespace platform
