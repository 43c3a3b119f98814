// Where the backend executable lies, found through the service's registered program path.
#include <gtest/gtest.h>

#include <set>

#include "common/win32_codes.hpp"
#include "logic/fake_service_manager.hpp"
#include "tray/backend_path.hpp"

namespace vorn::tray {
namespace {

// Covers the Windows quoting rules. Two backslashes before a quote give one backslash and a quote
// that delimits, so c\\"d e" is c\d e; one backslash gives a literal quote; backslashes elsewhere
// stay as they are. A doubled quote inside quotes is one literal quote. A line of blanks has one
// empty argument, an empty line has none.
TEST(CommandLineSplit, FollowsTheWindowsRules) {
    struct Case {
        Text line;
        std::vector<Text> args;
    } cases[] = {
        {u"\"C:\\Program Files\\VORN Time\\VORNTimeService.exe\"", {u"C:\\Program Files\\VORN Time\\VORNTimeService.exe"}},
        {u"C:\\VORN\\VORNTimeService.exe", {u"C:\\VORN\\VORNTimeService.exe"}},
        {u"C:\\Program Files\\VORN Time\\VORNTimeService.exe", {u"C:\\Program", u"Files\\VORN", u"Time\\VORNTimeService.exe"}},
        {u"\"C:\\a b\\x.exe\" --flag", {u"C:\\a b\\x.exe", u"--flag"}},
        {u"x.exe \"a b\" c\\\\\"d e\" f\\\"g", {u"x.exe", u"a b", u"c\\d e", u"f\"g"}},
        {u"x.exe a\\\\b \"\"\"q\"", {u"x.exe", u"a\\\\b", u"\"q"}},
        {u"  ", {u""}},
        {u"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.args) << narrow_ascii(c.line);
}

// A file system of listed paths. The comparison is exact, case included, so the code under test
// has to ask for precisely the expected path.
class FakeFiles final : public FileProbe {
public:
    std::set<Text> existing;
    std::uint32_t attributes_error(const Text& path) override {
        return existing.contains(path) ? 0 : kErrorFileNotFound;
    }
};

TEST(BackendPath, IsTessaroBesideTheRegisteredServiceExecutable) {
    testing::FakeServiceManager scm;
    FakeFiles files;
    files.existing.insert(u"C:\\Program Files\\VORN Time\\tessaro.exe");
    auto path = find_backend_path(scm, files);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, u"C:\\Program Files\\VORN Time\\tessaro.exe");
    // The handles must be closed again, and the service may be asked for no right beyond reading
    // its configuration.
    EXPECT_EQ(scm.open_handles, 0);
    EXPECT_EQ(scm.rights_asked, std::vector<std::uint32_t>{kServiceQueryConfig});
}

// The registered line must split into exactly one argument, a full path ending in the service's
// name in whatever case. An unquoted path with blanks splits into three and is refused with 123.
// The last case passes these checks and fails with 2, since the fake lists no tessaro.exe in that
// folder.
TEST(BackendPath, RefusesAnythingButOneVORNTimeServiceExecutable) {
    struct Case {
        Text registered;
        std::uint32_t result;
    } cases[] = {
        {u"\"C:\\Program Files\\VORN Time\\vorntimeservice.EXE\"", 0},
        {u"C:\\Program Files\\VORN Time\\VORNTimeService.exe", 123},
        {u"\"C:\\Program Files\\VORN Time\\VORNTimeService.exe\" -x", 123},
        {u"\"C:\\Program Files\\VORN Time\\Other.exe\"", 123},
        {u"VORNTimeService.exe", 123},
        {u"", 123},
        {u"\"C:\\elsewhere\\VORNTimeService.exe\"", 2},
    };
    for (const auto& c : cases) {
        testing::FakeServiceManager scm;
        scm.binary_path = c.registered;
        FakeFiles files;
        files.existing.insert(u"C:\\Program Files\\VORN Time\\tessaro.exe");
        auto path = find_backend_path(scm, files);
        EXPECT_EQ(path ? 0u : path.error(), c.result) << narrow_ascii(c.registered);
    }
}

// Errors of the service manager come back unchanged, such as 1060 for a service that is not
// installed. A configuration size of 0 or of 8193, one more than 8192, is answered with 13, and
// the handles are closed on that way out too.
TEST(BackendPath, PassesOnTheManagersErrors) {
    FakeFiles files;
    testing::FakeServiceManager missing;
    missing.installed = false;
    EXPECT_EQ(find_backend_path(missing, files).error(), 1060u);
    for (std::uint32_t bytes : {0u, 8193u}) {
        testing::FakeServiceManager odd;
        odd.config_bytes = bytes;
        EXPECT_EQ(find_backend_path(odd, files).error(), 13u);
        EXPECT_EQ(odd.open_handles, 0);
    }
    testing::FakeServiceManager unreadable;
    unreadable.query_config_error = 5;
    EXPECT_EQ(find_backend_path(unreadable, files).error(), 5u);
}

TEST(BackendPath, APathThatDoesNotFitIs206) {
    testing::FakeServiceManager scm;
    // The backend path would be 3 + 250 + 12 = 265 characters, more than the 260 of MAX_PATH. The
    // fake lists no files, so an answer of 206 instead of 2 shows that the length is tested before
    // the file is looked up.
    scm.binary_path = u"\"C:\\" + Text(250, u'd') + u"\\VORNTimeService.exe\"";
    FakeFiles files;
    EXPECT_EQ(find_backend_path(scm, files).error(), 206u);
}

}  // namespace
}  // namespace vorn::tray
