#pragma once
// File paths as text, by the rules of either system, so that the rules of
// one can be checked on the other.
#include <string>

namespace platform {

// posix: '/' separates and a leading '/' makes a path absolute.
// windows: '/' and '\' both separate; a drive letter ("C:\dir", "C:dir") or a
// leading separator ("\dir", "\\server\share") anchors a path, which then
// never continues another directory.
enum class PathStyle { posix, windows };

// The rules of the system this program runs on.
extern const PathStyle native_path_style;

bool is_path_separator(char c, PathStyle style);

bool is_absolute_path(const std::string& path, PathStyle style);

// The path up to and including its last separator (a lone drive "C:" for
// "C:name"); "" for a bare name.
std::string directory_of(const std::string& path, PathStyle style);

}  // namespace platform
