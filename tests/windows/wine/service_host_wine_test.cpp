// VORNTimeService.exe under Wine's service manager: the worker started through (a stand-in for)
// Windows PowerShell with the service log as its output, and the stop sequence: the stop file, the
// wait for the worker, the end of its process tree, and pg_ctl for the database of the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "wine/wine_prefix.hpp"

namespace vorn::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kWorkerCommandLine =
    "\"C:\\windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe\" -NoProfile -NonInteractive "
    "-ExecutionPolicy Bypass -File \"C:\\Program Files\\VORN Time\\run.ps1\"";
// The tests compare this with the whole list of pg_ctl records, so a second call fails them as
// well as a changed argument. The folder holds a blank, hence the quotes around the program's
// path.
const std::string kPgCtlRecord =
    "cwd=C:\\Program Files\\VORN Time cmdline=\"C:\\Program Files\\VORN Time\\postgres\\bin\\pg_ctl.exe\" -D "
    "\"C:\\ProgramData\\VORN-Time\\pgdata\" -m fast -w -t 10 stop";

class ServiceUnderWine : public ::testing::Test {
protected:
    WinePrefix& wine = WinePrefix::get();
    void SetUp() override {
        if (!wine.available()) GTEST_SKIP() << wine.why_unavailable();
    }
    // Starts the service and waits for it to run. Wine's service manager refuses a start while the
    // last test's service process is still ending, so a refused start is tried again for a while.
    void start_and_wait_running() {
        auto deadline = Clock::now() + std::chrono::seconds(60);
        std::vector<std::string> answer;
        do {
            answer = wine.tool({"service", "start"});
            // The tool's last line carries the status; its first line is used as the reason when
            // the start is refused.
            if (answer.back() == "status=0") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } while (Clock::now() < deadline);
        ASSERT_EQ(answer.back(), "status=0") << "the start was refused: " << answer.front();
        // State 4 is SERVICE_RUNNING; the tests below also use 1, SERVICE_STOPPED.
        ASSERT_TRUE(wine.wait_service_state(4, std::chrono::seconds(60)));
    }
    std::string log() { return wine.read_file(wine.data_folder() + "/service.log"); }
    // Waits until a stand-in has recorded a line beginning with `prefix`.
    bool wait_for_record(const std::string& tool, const std::string& prefix,
                         std::chrono::seconds timeout = std::chrono::seconds(15)) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            for (const auto& line : wine.records(tool))
                if (line.starts_with(prefix)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    bool wait_for_log(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(15)) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // The worker's pid, from its own record.
    std::string worker_pid() {
        for (const auto& line : wine.records("powershell"))
            if (line.starts_with("start pid=")) return line.substr(10, line.find(' ', 10) - 10);
        return "";
    }
    bool process_running(const std::string& exe) { return wine.process_running(exe); }
    // The service process ending on its own.
    bool wait_service_process_gone(std::chrono::seconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (!process_running("VORNTimeService.exe")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return false;
    }
};

TEST_F(ServiceUnderWine, TheWorkerRunsHiddenInTheProgramFolderWithTheLogAsItsOutput) {
    wine.reset_service("graceful", true);
    start_and_wait_running();
    // The service can be running before the worker has written its record, and front() below needs
    // at least one.
    ASSERT_TRUE(wait_for_record("powershell", "start "));
    auto records = wine.records("powershell");
    const std::string& start = records.front();
    // The blanks at both ends make this match the whole field: a working folder below the program
    // folder would not pass.
    EXPECT_NE(start.find(" cwd=C:\\Program Files\\VORN Time "), std::string::npos) << start;
    EXPECT_NE(start.find(" stdin=char/0 stdout=disk stderr=disk "), std::string::npos)
        << "input from NUL, both outputs to the log: " << start;
    EXPECT_TRUE(start.ends_with(" cmdline=" + kWorkerCommandLine)) << start;
    // The second line is not ASCII, so a change of encoding on the way to the log would show here.
    EXPECT_TRUE(wait_for_log("worker started\r\n工作进程已启动\r\n")) << "the worker's own bytes, unchanged";
    ASSERT_EQ(wine.helper({"--service", "stop"}), 0u);
}

TEST_F(ServiceUnderWine, AGracefulStopEndsTheWorkerAndStopsTheDatabaseServer) {
    wine.reset_service("graceful", true);
    start_and_wait_running();
    ASSERT_TRUE(wait_for_log("worker started"));
    // Without the pid file the service would not call pg_ctl, and the record expected below could
    // not appear.
    ASSERT_TRUE(fs::exists(wine.data_folder() + "/pgdata/postmaster.pid"));

    auto began = Clock::now();
    EXPECT_EQ(wine.helper({"--service", "stop"}), 0u);
    // 20 s is less than the 26 s a worker is given to end, so the stop cannot have passed by
    // letting that time run out.
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(20)) << "a worker that ends needs no process-tree shutdown";

    auto s = wine.query_service();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state, 1u);
    EXPECT_EQ(s->exit_code, 0u);
    EXPECT_EQ(wine.records("pg_ctl"), std::vector<std::string>{kPgCtlRecord});
    EXPECT_TRUE(wine.records("taskkill").empty());
    EXPECT_TRUE(fs::exists(wine.data_folder() + "/stop.request")) << "the stop file stays after a stop";
    EXPECT_NE(log().find("worker saw the stop request"), std::string::npos);
    EXPECT_EQ(log().find("[service]"), std::string::npos) << log();
}

TEST_F(ServiceUnderWine, AStopFileLeftFromTheLastStopIsGoneBeforeTheWorkerStarts) {
    wine.reset_service("graceful", false);
    // The temporary stream closes at the end of the statement, so the empty file is on disk before
    // the service starts.
    std::ofstream(wine.data_folder() + "/stop.request") << "";
    start_and_wait_running();
    ASSERT_TRUE(wait_for_log("worker started"));
    // Gives the worker time to notice a stop file; checked at once, it would still be running
    // either way.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(process_running("powershell.exe")) << "the new worker did not see an old stop file";
    EXPECT_EQ(wine.helper({"--service", "stop"}), 0u);
    EXPECT_TRUE(wine.records("pg_ctl").empty()) << "no pid file, no pg_ctl";
}

TEST_F(ServiceUnderWine, AWorkerThatIgnoresTheStopFileHasItsProcessTreeEnded) {
    wine.reset_service("stubborn", true);
    start_and_wait_running();
    // The child must exist before the stop, otherwise there would be no process tree to end, only
    // the worker.
    ASSERT_TRUE(wait_for_record("powershell", "child pid="));
    std::string pid = worker_pid();
    ASSERT_FALSE(pid.empty());

    auto began = Clock::now();
    EXPECT_EQ(wine.helper({"--service", "stop"}), 0u);
    auto took = Clock::now() - began;
    EXPECT_GE(took, std::chrono::seconds(25)) << "the worker is given 26 s";
    // The three limits add up to 26 + 5 + 12 = 43 s, which leaves 7 s for a slow machine.
    EXPECT_LT(took, std::chrono::seconds(50)) << "then taskkill has 5 s and pg_ctl 12 s";

    auto taskkill = wine.records("taskkill");
    ASSERT_FALSE(taskkill.empty());
    EXPECT_EQ(taskkill.front(),
              "cmdline=\"C:\\windows\\system32\\taskkill.exe\" /PID " + pid + " /T /F");
    EXPECT_FALSE(process_running("powershell.exe")) << "the worker and its child are gone";
    // The database is stopped in the same way after a forced end of the worker, and the stop still
    // counts as a success: state 1, exit code 0.
    EXPECT_EQ(wine.records("pg_ctl"), std::vector<std::string>{kPgCtlRecord});
    EXPECT_NE(log().find("[service] Worker did not stop gracefully; attempting Windows process-tree shutdown.\r\n"),
              std::string::npos);
    auto s = wine.query_service();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state, 1u);
    EXPECT_EQ(s->exit_code, 0u);
}

TEST_F(ServiceUnderWine, ADatabaseThatDoesNotStopFailsTheStopAndTheServiceEnds) {
    // pg_ctl leaves the pid file: the stop reports RUNNING with 1460; since the worker has ended, the
    // next wait sees it gone and the service process ends.
    wine.reset_service("graceful", true);
    std::ofstream(wine.program_folder() + "/postgres/bin/pg_ctl-keeps-pid") << "";
    start_and_wait_running();
    ASSERT_TRUE(wait_for_log("worker started"));
    // Control code 1 is SERVICE_CONTROL_STOP. It is sent directly because the stopped state that
    // the helper's stop waits for does not come in this case.
    wine.tool({"service", "control", "1"});
    EXPECT_TRUE(wait_service_process_gone(std::chrono::seconds(30)));
    auto s = wine.query_service();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state, 4u) << "the last report";
    // 1460 is ERROR_TIMEOUT.
    EXPECT_EQ(s->exit_code, 1460u);
    std::string text = log();
    // Searched as one string, so the two lines must follow each other directly and in this order.
    EXPECT_NE(text.find("[service] Worker or PostgreSQL did not stop; data directory is still active.\r\n"
                        "[service] Backend worker exited unexpectedly.\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(wine.records("pg_ctl").size(), 1u);
    // The service manager still shows the ended service as running; a fresh Wine keeps that state
    // away from the next test.
    wine.restart_wine();
}

TEST_F(ServiceUnderWine, AWorkerThatEndsByItselfEndsTheServiceWithALogLine) {
    wine.reset_service("exit", false);
    // The worker's early end does not disturb this wait: no stopped report follows it, so state 4
    // can still be read afterwards.
    start_and_wait_running();
    EXPECT_TRUE(wait_service_process_gone(std::chrono::seconds(20)));
    EXPECT_NE(log().find("worker ends by itself\r\n[service] Backend worker exited unexpectedly.\r\n"),
              std::string::npos)
        << log();
    auto s = wine.query_service();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state, 4u) << "no stopped report was made";
    wine.restart_wine();
}

TEST_F(ServiceUnderWine, AMissingDataFolderFailsTheStartWithError3) {
    wine.reset_service("graceful", false);
    fs::remove_all(wine.data_folder());
    // Wine's service manager now and then answers a start whose process ends at once with 1053, as if
    // it had never reported; a service that really does not report answers so every time.
    auto answer = wine.helper({"--service", "start"});
    // Only one more try: a second 1053 goes on to the comparison and fails the test.
    if (answer == 1053u) answer = wine.helper({"--service", "start"});
    // 3 is ERROR_PATH_NOT_FOUND. Unlike a worker's unexpected end, a failed start is reported as
    // stopped, with this code.
    EXPECT_EQ(answer, 3u) << "the service's own exit code";
    auto s = wine.query_service();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state, 1u);
    EXPECT_EQ(s->exit_code, 3u);
    fs::create_directories(wine.data_folder());
}

TEST_F(ServiceUnderWine, TheLogIsRotatedAtAStartOnlyWhenLargerThanTenMebibytes) {
    // 10 * 1024 * 1024 = 10485760, so the two sizes are the limit itself, which must not rotate,
    // and one byte more, which must.
    for (std::uintmax_t size : {10485760u, 10485761u}) {
        wine.reset_service("graceful", false);
        std::string log_path = wine.data_folder() + "/service.log";
        // resize_file needs an existing file; it then extends the empty one to the wanted size.
        std::ofstream(log_path).close();
        fs::resize_file(log_path, size);
        std::ofstream(log_path + ".old") << "older";
        start_and_wait_running();
        EXPECT_EQ(wine.helper({"--service", "stop"}), 0u);
        bool rotated = size > 10485760u;
        // "older" is 5 bytes long. Rotation replaces that file with the 10485761-byte log; without
        // rotation it keeps its 5 bytes.
        EXPECT_EQ(fs::file_size(log_path + ".old"), rotated ? size : 5u) << size;
        // An unrotated log has the worker's lines added and grows beyond its size; after a
        // rotation the new log holds only those lines and is far smaller.
        EXPECT_EQ(fs::file_size(log_path) > size, !rotated) << size;
    }
}

}  // namespace
}  // namespace vorn::testing
