#pragma once
// Splitting a Windows-style command line into arguments, as programs started
// on Windows receive them: spaces and tabs separate arguments, double quotes
// group, 2n backslashes before a quote give n backslashes and a grouping
// quote, 2n+1 give n backslashes and a literal quote, "" inside quotes gives a
// literal quote, and other backslashes are literal.
#include <string>
#include <vector>

namespace platform {

std::vector<std::string> split_command_line(const std::string& line);

}  // namespace platform
