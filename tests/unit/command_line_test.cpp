#include <gtest/gtest.h>

#include "platform/process/command_line.h"

using platform::split_command_line;
using Arguments = std::vector<std::string>;

TEST(CommandLine, SplitsAsWindowsProgramsReceiveTheirArguments) {
    struct Case { const char* line; Arguments expected; };
    const Case cases[] = {
        {"", {}},
        {" \t ", {}},
        {"a  b\tc", {"a", "b", "c"}},
        {R"("two words" x)", {"two words", "x"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("")", {""}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"(\\\"x)", {R"(\"x)"}},         // 2n+1 backslashes: n and a literal quote
        {R"(\\"a b")", {R"(\a b)"}},       // 2n backslashes: n and a grouping quote
        {R"(c:\dir\ x\\)", {R"(c:\dir\)", R"(x\\)"}},  // no quote after: literal
        {R"("a ""b"" c")", {R"(a "b" c)"}},  // "" inside quotes is a quote
        {R"("unclosed  quote)", {"unclosed  quote"}},
        {"$HOME;rm `x`", {"$HOME;rm", "`x`"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_command_line(c.line), c.expected) << c.line;
}
