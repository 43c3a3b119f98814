/*
 * Runs Windows programs under Wine for the tests: it creates a prefix in a temporary folder, boots
 * it, copies the built programs in and drives them as child processes. set_up has to come first,
 * since it fills in the folder paths and sets the environment variables that later children
 * inherit. Queries build an argument list, run it through run_program with a time limit, and parse
 * the captured lines. The X server and the watchdog outlive single calls, so the shared instance
 * keeps their process ids until tear_down, with -1 when there is none.
 */
#include "wine/wine_prefix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_env.hpp"

extern char** environ;

namespace vorn::testing {

namespace fs = std::filesystem;

namespace {

// The arguments are copied because posix_spawnp takes mutable char pointers; the copy has to stay
// alive and unchanged until the spawn returns. Input and error output go to /dev/null, and the
// output file is emptied first. A non-negative extra_fd reaches the child as descriptor 3. Gives
// the pid, which the caller has to reap, or -1 when the spawn fails.
int spawn_with_output(const std::vector<std::string>& argv, const std::string& out_path, int extra_fd = -1) {
    std::vector<char*> args;
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Polls every 20 ms instead of blocking, so a hung child cannot hold the tests past the limit.
// Exit code 3 gives 3, and death by SIGKILL (9) gives 128 + 9 = 137, as a shell reports it. With
// nullopt the child has not been reaped, so the caller still has to deal with it.
std::optional<int> wait_for(int pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A file that cannot be opened gives an empty string, not an error; records() thus returns no
// lines when there is no record file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // getline removes only the \n, so a CRLF line would keep its \r and fail comparisons that
        // look at the line's end, as in process_running.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string windows_build() {
    const char* dir = std::getenv("TESSARO_WINDOWS_BUILD_DIR");
    return dir ? dir : "";
}

}  // namespace

// Output goes to a file and not a pipe, so a child that prints a lot never blocks on a reader, and
// a descendant that keeps the descriptor open cannot delay the return. The status stays -1 both
// when the spawn fails and after a time-out; what was printed before a time-out is still returned.
RunResult run_program(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
    static int counter = 0;
    // The pid separates test programs running at the same time, the counter separates calls within
    // one of them.
    std::string out = fs::temp_directory_path() / ("vorn-wine-out-" + std::to_string(::getpid()) + "-" +
                                                   std::to_string(counter++));
    RunResult r;
    int pid = spawn_with_output(argv, out);
    if (pid < 0) return r;
    auto status = wait_for(pid, timeout);
    if (!status) {
        ::kill(pid, SIGKILL);
        wait_for(pid, std::chrono::seconds(5));
    } else {
        r.status = *status;
    }
    r.out = slurp(out);
    fs::remove(out);
    return r;
}

void set_wine_environment(const std::string& prefix, const std::string& display) {
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    // An inherited DISPLAY would let the programs open windows on the developer's own screen, so
    // without an X server of our own the variable is removed.
    if (!display.empty())
        ::setenv("DISPLAY", display.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

WinePrefix& WinePrefix::get() {
    static WinePrefix p;
    return p;
}

std::string WinePrefix::drive_c(const std::string& relative) const { return prefix_ + "/drive_c/" + relative; }

// Xvfb chooses a free display number itself and writes it with a newline to descriptor 3, the
// pipe's write end, once it can take connections. Reading "99\n" makes display_ ":99". On failure
// display_ stays empty.
bool WinePrefix::start_display() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::string log = dir_ + "/xvfb.log";
    xvfb_pid_ = spawn_with_output({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, log,
                                  fds[1]);
    ::close(fds[1]);
    if (xvfb_pid_ < 0) {
        ::close(fds[0]);
        return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // The 200 ms limit lets the loop look at the deadline even while Xvfb writes nothing.
        if (::poll(&p, 1, 200) > 0) {
            char c;
            // End of file means that Xvfb has gone. It can be seen only because the parent closed
            // its own copy of the write end above.
            if (::read(fds[0], &c, 1) != 1) break;
            if (c == '\n') break;
            number += c;
        }
    }
    ::close(fds[0]);
    if (number.empty()) {
        ::kill(xvfb_pid_, SIGKILL);
        wait_for(xvfb_pid_, std::chrono::seconds(5));
        xvfb_pid_ = -1;
        return false;
    }
    display_ = ":" + number;
    return true;
}

// The child notices the test program's death by its parent id: an orphan gets another parent, so
// getppid stops matching. It inherits WINEPREFIX and the X server's pid as they are at the fork,
// so both have to be set before this call.
void WinePrefix::start_watchdog() {
    // Taken before the fork, so that a parent that dies at once is still noticed: the child's
    // first getppid then differs already.
    pid_t parent = ::getpid();
    int xvfb = xvfb_pid_;
    pid_t pid = ::fork();
    // A failed fork also comes here and stores -1, which tear_down skips; the tests then run
    // without a watchdog.
    if (pid != 0) {
        watchdog_pid_ = pid;
        return;
    }
    // Only async-signal-safe calls from here on.
    while (::getppid() == parent) ::sleep(1);
    if (xvfb > 0) ::kill(xvfb, SIGKILL);
    // Plain arrays on the stack, because building strings would allocate memory, which is not
    // async-signal-safe. execve does not search PATH, hence the full path.
    char program[] = "/usr/bin/wineserver";
    char kill_all[] = "-k";
    char* argv[] = {program, kill_all, nullptr};
    ::execve(program, argv, environ);
    ::_exit(0);
}

// The order matters: the display comes before the environment, which needs its number, and both
// come before the watchdog, which inherits them. Checks for the built programs and for Wine run
// before anything is started.
bool WinePrefix::set_up() {
    dir_ = tessaro::testing::make_temp_dir("wine");
    prefix_ = dir_ + "/prefix";
    if (windows_build().empty() || !fs::exists(windows_build() + "/VORNTimeHelper.exe")) {
        reason_ = "the Windows programs are not built (TESSARO_WINDOWS_BUILD_DIR)";
        return false;
    }
    if (run_program({"wine", "--version"}, std::chrono::seconds(30)).status != 0) {
        reason_ = "wine does not run on this machine";
        return false;
    }
    // The result is not checked, since a missing X server does not stop the set-up; tests ask
    // has_display() instead.
    start_display();
    set_wine_environment(prefix_, display_);
    start_watchdog();
    if (!boot()) return false;
    available_ = install();
    return available_;
}

bool WinePrefix::boot() {
    RunResult r = run_program({"wineboot", "-i"}, std::chrono::seconds(180));
    if (r.status != 0) {
        reason_ = "wineboot failed";
        return false;
    }
    // Let the boot's own processes end before a persistent server takes over.
    run_program({"wineserver", "-w"}, std::chrono::seconds(60));
    // A persistent server stays after its last client has ended, so the many short wine calls that
    // follow share one running server.
    if (run_program({"wineserver", "-p"}, std::chrono::seconds(30)).status != 0) {
        reason_ = "wineserver -p failed";
        return false;
    }
    return true;
}

// Files go in first, then the registry, then the service, and Wine restarts last so that its
// processes start with the new settings. A failed copy throws a filesystem error, while a registry
// or service failure returns false with reason_ set.
bool WinePrefix::install() {
    std::string build = windows_build();
    std::string program = program_folder();
    fs::create_directories(program + "/postgres/bin");
    fs::create_directories(data_folder());
    fs::create_directories(drive_c("vorn-tools"));
    // Overwriting is needed where the boot has already put a file, as with Wine's own taskkill;
    // copy_file would otherwise throw.
    auto copy = [](const std::string& from, const std::string& to) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    };
    copy(build + "/VORNTimeService.exe", program + "/VORNTimeService.exe");
    copy(build + "/VORNTimeHelper.exe", program + "/VORNTimeHelper.exe");
    std::ofstream(program + "/tessaro.exe") << "the backend stands here\n";
    copy(build + "/test-tools/pg_ctl.exe", program + "/postgres/bin/pg_ctl.exe");
    copy(build + "/test-tools/wintool.exe", drive_c("vorn-tools/wintool.exe"));
    // Where the programs look for Windows PowerShell and taskkill; Wine's own taskkill ignores /T.
    fs::create_directories(drive_c("windows/system32/WindowsPowerShell/v1.0"));
    copy(build + "/test-tools/powershell.exe", drive_c("windows/system32/WindowsPowerShell/v1.0/powershell.exe"));
    copy(build + "/test-tools/taskkill.exe", drive_c("windows/system32/taskkill.exe"));

    // The desktop with a notification area, a CJK face in place of the ones Wine lacks, and the
    // stand-in taskkill in place of Wine's own.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"reg", "add", "HKCU\\Software\\Wine\\DllOverrides", "/v", "taskkill.exe", "/d", "native", "/f"},
             // A loaded machine can take longer than the service manager's 10 s to start a service
             // process; the tests want the programs' own time limits, not that one.
             {"reg", "add", "HKLM\\System\\CurrentControlSet\\Control", "/v", "ServicesPipeTimeout", "/t",
              "REG_DWORD", "/d", "60000", "/f"},
             {"reg", "add", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d", "shell", "/f"},
             {"reg", "add", "HKCU\\Software\\Wine\\Explorer\\Desktops", "/v", "shell", "/d", "800x600", "/f"},
             {"reg", "add", "HKCU\\Software\\Wine\\Fonts\\Replacements", "/v", "Segoe UI", "/d", "WenQuanYi Micro Hei", "/f"},
             {"reg", "add", "HKCU\\Software\\Wine\\Fonts\\Replacements", "/v", "Consolas", "/d",
              "WenQuanYi Micro Hei Mono", "/f"}}) {
        if (wine(args, std::chrono::seconds(60)).status != 0) {
            reason_ = "the prefix's registry cannot be written";
            return false;
        }
    }
    register_service(kServiceBinary);
    // The service manager reads its time-out when it starts.
    restart_wine();
    if (!query_service()) {
        reason_ = "the service manager does not answer";
        return false;
    }
    return true;
}

void WinePrefix::tear_down() {
    // The watchdog goes first: left running, it would act when this program exits and signal a pid
    // that may belong to another process by then.
    if (watchdog_pid_ > 0) {
        ::kill(watchdog_pid_, SIGKILL);
        wait_for(watchdog_pid_, std::chrono::seconds(5));
        watchdog_pid_ = -1;
    }
    if (!prefix_.empty()) run_program({"wineserver", "-k"}, std::chrono::seconds(30));
    // SIGTERM lets Xvfb remove its lock file and socket; SIGKILL follows only if it is still there
    // after 5 s.
    if (xvfb_pid_ > 0) {
        ::kill(xvfb_pid_, SIGTERM);
        if (!wait_for(xvfb_pid_, std::chrono::seconds(5))) {
            ::kill(xvfb_pid_, SIGKILL);
            wait_for(xvfb_pid_, std::chrono::seconds(5));
        }
        xvfb_pid_ = -1;
    }
}

RunResult WinePrefix::wine(const std::vector<std::string>& args, std::chrono::seconds timeout) {
    std::vector<std::string> argv{"wine"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, timeout);
}

// The exit status is added as a last line, so the list is never empty and callers find output and
// outcome together. Two printed lines and exit code 0 give three lines, the last "status=0"; a
// time-out ends in "status=-1".
std::vector<std::string> WinePrefix::tool(const std::vector<std::string>& args, std::chrono::seconds timeout) {
    std::vector<std::string> argv{"C:\\vorn-tools\\wintool.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = wine(argv, timeout);
    auto lines = lines_of(r.out);
    lines.push_back("status=" + std::to_string(r.status));
    return lines;
}

// A Unix exit status keeps only 8 bits, so a Windows code of 259 would arrive as 3. The probe
// prints the whole code as "exit=259" and that line is parsed; without such a line the result is
// nullopt.
std::optional<std::uint32_t> WinePrefix::helper(const std::vector<std::string>& words, std::chrono::seconds timeout) {
    std::vector<std::string> args{"run", kHelper};
    args.insert(args.end(), words.begin(), words.end());
    for (const auto& line : tool(args, timeout))
        if (line.starts_with("exit=")) return static_cast<std::uint32_t>(std::stoul(line.substr(5)));
    return std::nullopt;
}

// Nothing here reaps the process, so its pid belongs to the caller; -1 means that it did not
// start.
int WinePrefix::spawn(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"wine"};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_with_output(argv, "/dev/null");
}

std::optional<WinePrefix::ServiceState> WinePrefix::query_service() {
    for (const auto& line : tool({"service", "query"})) {
        if (!line.starts_with("state=")) continue;
        ServiceState s;
        // sscanf stops at the first part that does not match, and the fields after it keep their
        // 0.
        std::sscanf(line.c_str(), "state=%u exit=%u start=%u", &s.state, &s.exit_code, &s.start_type);
        return s;
    }
    return std::nullopt;
}

// The probe does the waiting and gets the limit in milliseconds, 60 s as "60000". The 120 s
// default of tool() applies as well, so a longer wait is cut off and gives false.
bool WinePrefix::wait_service_state(std::uint32_t state, std::chrono::milliseconds timeout) {
    auto lines = tool({"service", "wait", std::to_string(state), std::to_string(timeout.count())});
    return !lines.empty() && lines.back() == "status=0";
}

// The wait between ending and starting keeps the new server from coming up while the old one is
// still closing down.
void WinePrefix::restart_wine() {
    run_program({"wineserver", "-k"}, std::chrono::seconds(30));
    run_program({"wineserver", "-w"}, std::chrono::seconds(30));
    run_program({"wineserver", "-p"}, std::chrono::seconds(30));
    // The first query starts the service manager again.
    query_service();
}

bool WinePrefix::process_running(const std::string& exe) {
    for (const auto& line : tool({"processes"}))
        if (line.ends_with("exe=" + exe)) return true;
    return false;
}

void WinePrefix::register_service(const std::string& binary_path) { tool({"service", "create", binary_path}); }
void WinePrefix::delete_service() { tool({"service", "delete"}); }

// The service is stopped and its process given time to end before files are removed, because a
// live one could still write to them.
void WinePrefix::reset_service(const std::string& worker_mode, bool pid_file, bool clear_log) {
    auto s = query_service();
    if (s && s->state != 1) {
        tool({"service", "control", "1"});
        wait_service_state(1, std::chrono::seconds(60));
    }
    // A stopped service's process can still be ending; the next start waits until it has.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         process_running("VORNTimeService.exe") && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::error_code ignored;
    fs::create_directories(data_folder());
    fs::remove(data_folder() + "/stop.request", ignored);
    fs::remove_all(data_folder() + "/pgdata", ignored);
    if (clear_log) {
        fs::remove(data_folder() + "/service.log", ignored);
        fs::remove(data_folder() + "/service.log.old", ignored);
    }
    fs::remove(program_folder() + "/postgres/bin/pg_ctl-keeps-pid", ignored);
    // These are settings lines, not a script: mode "x" with a pid file gives
    // "mode=x\r\npidfile=1\r\n". The temporary stream closes at the end of the statement, so the
    // file is complete before the next start.
    std::ofstream(program_folder() + "/run.ps1") << "mode=" << worker_mode << "\r\n"
                                                  << (pid_file ? "pidfile=1\r\n" : "");
    clear_records();
}

std::vector<std::string> WinePrefix::records(const std::string& tool_name) const {
    return lines_of(slurp(drive_c("vorn-records/" + tool_name + ".txt")));
}

void WinePrefix::clear_records() {
    std::error_code ignored;
    fs::remove_all(drive_c("vorn-records"), ignored);
}

std::string WinePrefix::read_file(const std::string& unix_path) const { return slurp(unix_path); }

}  // namespace vorn::testing
