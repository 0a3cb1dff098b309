/*
 * Feeds two tables of cases to the path rules: one turns a script's name into its full path and
 * that path into a directory, the other derives EXEDIR from argument zero. The system is passed in
 * as a PathStyle value, so both sets of rules are checked whichever system the tests are built on.
 */
#include <gtest/gtest.h>

#include "host/script_location.h"

using platform::PathStyle;

// The script the host runs, and the directory the examples load their
// modules from, for the names a user gives, by either system's rules.
TEST(ScriptLocation, ScriptPathAndItsDirectoryByEitherSystemsRules) {
    // Both end in a separator, and the expected paths depend on it: a relative name stands
    // directly after this text.
    const std::string windows_exedir = R"(C:\Program Files\vokserver\)";
    const std::string posix_exedir = "/opt/vokserver/";
    struct Case { PathStyle style; const char* name; const char* path; const char* directory; };
    // An absolute name comes through unchanged, and under Windows rules so does one with just a
    // drive or a leading separator. Separators stay as typed, and either kind ends a directory
    // there. Under POSIX rules a backslash and a drive letter are ordinary characters, so
    // C:\job.lua is a relative name whose directory is /opt/vokserver/.
    const Case cases[] = {
        {PathStyle::windows, R"(C:\Program Files\vokserver\examples\vokserver.lua)",
         R"(C:\Program Files\vokserver\examples\vokserver.lua)", R"(C:\Program Files\vokserver\examples\)"},
        {PathStyle::windows, R"(examples\vokserver.lua)", R"(C:\Program Files\vokserver\examples\vokserver.lua)",
         R"(C:\Program Files\vokserver\examples\)"},
        {PathStyle::windows, "examples/job.lua", R"(C:\Program Files\vokserver\examples/job.lua)",
         R"(C:\Program Files\vokserver\examples/)"},
        {PathStyle::windows, R"(d:/jobs\mixed/job.lua)", R"(d:/jobs\mixed/job.lua)", R"(d:/jobs\mixed/)"},
        {PathStyle::windows, R"(\\server\share\job.lua)", R"(\\server\share\job.lua)", R"(\\server\share\)"},
        {PathStyle::windows, R"(\jobs\job.lua)", R"(\jobs\job.lua)", R"(\jobs\)"},
        {PathStyle::windows, "D:job.lua", "D:job.lua", "D:"},
        {PathStyle::windows, "job.lua", R"(C:\Program Files\vokserver\job.lua)", R"(C:\Program Files\vokserver\)"},
        {PathStyle::posix, "/srv/jobs/job.lua", "/srv/jobs/job.lua", "/srv/jobs/"},
        {PathStyle::posix, "examples/vokserver.lua", "/opt/vokserver/examples/vokserver.lua", "/opt/vokserver/examples/"},
        {PathStyle::posix, R"(C:\job.lua)", R"(/opt/vokserver/C:\job.lua)", "/opt/vokserver/"},
        {PathStyle::posix, R"(\\server\job.lua)", R"(/opt/vokserver/\\server\job.lua)", "/opt/vokserver/"},
    };
    for (const Case& c : cases) {
        const std::string& exedir = c.style == PathStyle::windows ? windows_exedir : posix_exedir;
        const std::string path = script_path(exedir, c.name, c.style);
        EXPECT_EQ(path, c.path) << c.name;
        EXPECT_EQ(platform::directory_of(path, c.style), c.directory) << c.name;
    }
}

// EXEDIR is argv[0]'s directory when that is absolute, the executable's own
// (the working directory's, once entered) when it is relative.
TEST(ScriptLocation, ExedirFromArgumentZero) {
    // Not a path at all, so a result equal to it can only be the fallback and not something cut
    // out of argv0.
    const std::string own = "OWN";
    struct Case { PathStyle style; const char* argv0; const char* exedir; };
    // A relative argv0 falls back to own only when it has a directory part; a bare name gives an
    // empty string. C:\vok\vokserver.exe has no POSIX separator, so by those rules it is a bare
    // name too.
    const Case cases[] = {
        {PathStyle::windows, R"(C:\Program Files\vokserver\vokserver.exe)", R"(C:\Program Files\vokserver\)"},
        {PathStyle::windows, R"(\\server\share\vok\vokserver.exe)", R"(\\server\share\vok\)"},
        {PathStyle::windows, "C:/vok/vokserver.exe", "C:/vok/"},
        {PathStyle::windows, R"(.\vokserver.exe)", "OWN"},
        {PathStyle::windows, "vokserver.exe", ""},
        {PathStyle::posix, "/usr/bin/vokserver", "/usr/bin/"},
        {PathStyle::posix, "build/vokserver", "OWN"},
        {PathStyle::posix, R"(C:\vok\vokserver.exe)", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(exedir_from(c.argv0, own, c.style), c.exedir) << c.argv0;
}
