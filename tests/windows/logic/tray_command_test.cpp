// The tray program's entry decisions: which mode a command line selects, the elevated start and its
// results, and the start at logon in the Run key.
#include <gtest/gtest.h>

#include <map>

#include "common/win32_codes.hpp"
#include "tray/command_line.hpp"
#include "tray/elevation.hpp"
#include "tray/tray_startup.hpp"

namespace vorn::tray {
namespace {

// Each row is a whole command line without a program name, and the rows sit in near-miss pairs.
// "--service " with its trailing blank selects Service with an empty action, while "--service"
// without it falls through to TrayShown. Just one blank belongs to the switch, so "--service
// stop" gives the action " stop". A line that matches nothing exactly, the empty one included,
// opens the tray visibly.
TEST(CommandLine, IsComparedWholeExactlyAndCaseSensitively) {
    struct Case {
        Text line;
        Mode mode;
        Text action;
    } cases[] = {
        {u"--service start", Mode::Service, u"start"},
        {u"--service ", Mode::Service, u""},
        {u"--service  stop", Mode::Service, u" stop"},
        {u"--service", Mode::TrayShown, u""},
        {u"--allow-lan", Mode::AllowLan, u""},
        {u"--allow-lan ", Mode::TrayShown, u""},
        {u"--remove-lan", Mode::RemoveLan, u""},
        {u"--disable-tray-startup", Mode::DisableTrayStartup, u""},
        {u"--view-log", Mode::ViewLog, u""},
        {u"--tray", Mode::TrayHidden, u""},
        {u"--TRAY", Mode::TrayShown, u""},
        {u" --tray", Mode::TrayShown, u""},
        {u"", Mode::TrayShown, u""},
        {u"anything", Mode::TrayShown, u""},
    };
    for (const auto& c : cases) {
        Dispatch d = dispatch_command_line(c.line);
        EXPECT_EQ(d.mode, c.mode) << narrow_ascii(c.line);
        EXPECT_EQ(d.service_action, c.action) << narrow_ascii(c.line);
    }
}

// The third case is the edge: "--tray " with a trailing blank is not the logon switch, so it
// counts as an ordinary start and the running instance is asked to show itself.
TEST(CommandLine, OnlyAStartAtLogonLeavesARunningInstanceAsItIs) {
    EXPECT_FALSE(ask_running_instance_to_show(dispatch_command_line(u"--tray")));
    EXPECT_TRUE(ask_running_instance_to_show(dispatch_command_line(u"")));
    EXPECT_TRUE(ask_running_instance_to_show(dispatch_command_line(u"--tray ")));
}

// Scripted shell. A test sets launch, code and code_error beforehand as the answers, and the
// remaining fields record what run_elevated passed in and which calls it made.
class FakeShell final : public ElevationShell {
public:
    Launch launch;
    std::optional<std::uint32_t> code;
    std::uint32_t code_error = 0;
    Text program, parameters;
    WindowRef owner = 0;
    bool waited = false, closed = false;

    Launch execute_runas(WindowRef o, const Text& p, const Text& params) override {
        owner = o;
        program = p;
        parameters = params;
        return launch;
    }
    void wait(ProcessRef) override { waited = true; }
    // The error is written even when a code is returned, so run_elevated has to look at it only
    // when the optional is empty.
    std::optional<std::uint32_t> exit_code(ProcessRef, std::uint32_t& error) override {
        error = code_error;
        return code;
    }
    void close(ProcessRef) override { closed = true; }
};

// The launch values are success flag, error and process handle. A failed launch hands on its own
// error, but with error 0 the result becomes 31, so that a failure cannot be mistaken for success.
// A launch without a process is an error only when the caller wants to wait, since there is then
// nothing to wait for.
TEST(RunElevated, GivesTheShellsErrorOrTheStartedProgramsExitCode) {
    struct Case {
        const char* story;
        ElevationShell::Launch launch;
        std::optional<std::uint32_t> code;
        bool wait;
        std::uint32_t result;
    } cases[] = {
        {"the prompt refused", {false, 1223, std::nullopt}, 0, true, 1223},
        {"a shell failure without error", {false, 0, std::nullopt}, 0, true, 31},
        {"no process handed back, waiting", {true, 0, std::nullopt}, 0, true, 31},
        {"no process handed back, not waiting", {true, 0, std::nullopt}, 0, false, 0},
        {"the copy's exit code", {true, 0, ProcessRef{7}}, 42002, true, 42002},
        {"started, not waiting", {true, 0, ProcessRef{7}}, 42002, false, 0},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        shell.launch = c.launch;
        shell.code = c.code;
        EXPECT_EQ(run_elevated(shell, 9, u"C:\\a\\VORNTimeHelper.exe", u"--allow-lan", c.wait), c.result) << c.story;
        EXPECT_EQ(shell.parameters, u"--allow-lan");
        EXPECT_EQ(shell.owner, 9u);
        // Waiting needs both the request and a process. Closing depends on the process alone,
        // because the handle is owned here even when nobody waits for it.
        EXPECT_EQ(shell.waited, c.wait && c.launch.process.has_value()) << c.story;
        EXPECT_EQ(shell.closed, c.launch.process.has_value()) << c.story;
    }
    // The process ran but its exit code cannot be read: the error from exit_code, 6, becomes the
    // result.
    FakeShell unreadable;
    unreadable.launch = {true, 0, ProcessRef{7}};
    unreadable.code = std::nullopt;
    unreadable.code_error = 6;
    EXPECT_EQ(run_elevated(unreadable, 0, u"p", u"", true), 6u);
}

// In-memory Run key. A nonzero set_error or delete_error makes that operation fail and leaves
// values untouched.
class FakeRegistry final : public RunKeyRegistry {
public:
    bool key_exists = false;
    std::map<Text, Text> values;
    std::uint32_t set_error = 0, delete_error = 0;
    // Stays true when a caller opens the key and forgets to close it.
    bool open_ = false;

    // Mirrors the two ways of opening: without create a missing key is reported as not found, with
    // create it comes into being.
    std::uint32_t open(bool create) override {
        if (!key_exists && !create) return kErrorFileNotFound;
        key_exists = true;
        open_ = true;
        return 0;
    }
    std::uint32_t set_string(const Text& name, const Text& data) override {
        if (set_error) return set_error;
        values[name] = data;
        return 0;
    }
    std::uint32_t delete_value(const Text& name) override {
        if (delete_error) return delete_error;
        // erase returns the number of removed entries, so 0 means the value was absent and is
        // reported as not found.
        return values.erase(name) ? 0 : kErrorFileNotFound;
    }
    void close() override { open_ = false; }
};

// The path holds blanks, so it must be quoted for the switch to remain a separate argument. The
// same fake is then disabled again, which has to remove the value and not just blank it.
TEST(TrayStartup, WritesTheQuotedOwnPathWithTheTraySwitch) {
    FakeRegistry r;
    EXPECT_EQ(set_tray_startup(r, u"C:\\Program Files\\VORN Time\\VORNTimeHelper.exe", true), 0u);
    EXPECT_TRUE(r.key_exists) << "the Run key is created when missing";
    EXPECT_EQ(r.values[u"VORNTimeHelper"], u"\"C:\\Program Files\\VORN Time\\VORNTimeHelper.exe\" --tray");
    EXPECT_FALSE(r.open_);
    EXPECT_EQ(set_tray_startup(r, u"C:\\Program Files\\VORN Time\\VORNTimeHelper.exe", false), 0u);
    EXPECT_TRUE(r.values.empty());
}

// A missing key or value already is the wanted state, so "not found" turns into 0. Other errors,
// here 5, must reach the caller from both deleting and writing.
TEST(TrayStartup, DisablingWithoutTheValueOrTheKeySucceeds) {
    FakeRegistry no_key;
    EXPECT_EQ(set_tray_startup(no_key, u"C:\\x.exe", false), 0u);
    FakeRegistry no_value;
    no_value.key_exists = true;
    EXPECT_EQ(set_tray_startup(no_value, u"C:\\x.exe", false), 0u);
    FakeRegistry refusing;
    refusing.key_exists = true;
    refusing.values[u"VORNTimeHelper"] = u"x";
    refusing.delete_error = 5;
    EXPECT_EQ(set_tray_startup(refusing, u"C:\\x.exe", false), 5u);
    FakeRegistry unwritable;
    unwritable.set_error = 5;
    EXPECT_EQ(set_tray_startup(unwritable, u"C:\\x.exe", true), 5u);
}

// Case is ignored for path and switch alike, but the quotes and the switch are both required.
// nullopt stands for a value that is not there.
TEST(TrayStartup, TheCheckBoxShowsOnlyTheExpectedValueIgnoringCase) {
    Text own = u"C:\\Apps\\VORNTimeHelper.exe";
    EXPECT_TRUE(tray_start_value_matches(Text(u"\"C:\\Apps\\VORNTimeHelper.exe\" --tray"), own));
    EXPECT_TRUE(tray_start_value_matches(Text(u"\"c:\\apps\\vorntimehelper.EXE\" --TRAY"), own));
    EXPECT_FALSE(tray_start_value_matches(Text(u"\"C:\\Apps\\VORNTimeHelper.exe\""), own));
    EXPECT_FALSE(tray_start_value_matches(Text(u"C:\\Apps\\VORNTimeHelper.exe --tray"), own));
    EXPECT_FALSE(tray_start_value_matches(std::nullopt, own));
}

}  // namespace
}  // namespace vorn::tray
