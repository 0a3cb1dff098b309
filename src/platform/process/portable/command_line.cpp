/*
 * Splits a command line into arguments at unquoted spaces and tabs, resolving quotes and the
 * backslashes before them in one left-to-right pass.
 */
#include "platform/process/command_line.h"

namespace platform {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> split_command_line(const std::string& line) {
    std::vector<std::string> arguments;
    size_t i = 0;
    const size_t end = line.size();
    for (;;) {
        while (i < end && blank(line[i])) ++i;
        if (i == end) return arguments;
        std::string argument;
        bool quoted = false;
        while (i < end && (quoted || !blank(line[i]))) {
            size_t backslashes = 0;
            while (i < end && line[i] == '\\') ++backslashes, ++i;
            if (i < end && line[i] == '"') {
                // Backslashes are special only before a quote: each pair gives one, and an odd one
                // left over makes the quote literal, so three and a quote give \".
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2) {
                    argument += '"';
                } else if (quoted && i + 1 < end && line[i + 1] == '"') {
                    argument += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, '\\');
                // The backslashes may have run up to an unquoted blank or the end of the line, so
                // both are tested again.
                if (i < end && (quoted || !blank(line[i]))) argument += line[i++];
            }
        }
        arguments.push_back(argument);
    }
}

}  // namespace platform
