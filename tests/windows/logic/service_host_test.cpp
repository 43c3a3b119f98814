// The service host's decisions, followed call by call against a fake of its Windows calls: the paths,
// the status reports, the control mailbox, the worker start with log rotation, and the stop sequence.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/win32_codes.hpp"
#include "service/host.hpp"

namespace vorn::service {
namespace {

// The fake keys its files by narrow strings, and gtest prints these readably when a comparison
// fails.
std::string s8(const Text& t) { return narrow_ascii(t); }

// A machine as the service sees it: files, processes that end when told, and a script of what the
// control event delivers.
class FakeSystem final : public ServiceSystem {
public:
    // Keeps the arguments of one spawn. Entries stay in `processes` after their handle is closed,
    // so tests can inspect a process once the host has finished.
    struct Process {
        Text application, command_line, folder;
        bool has_output = false;
        bool ended = false;
        std::uint32_t pid = 0;
        std::uint32_t terminated_with = 0;
    };
    // What ends the next waits of the control loop: a control code delivered through the mailbox,
    // or 0 for the worker ending.
    std::deque<std::uint32_t> deliveries;
    ControlMailbox* mailbox = nullptr;
    struct Signal : ControlSignal {
        int sets = 0;
        void set() override { ++sets; }
    } signal;

    std::vector<StatusReport> reports;
    // A file exists exactly when it has an entry here; size 0 is an existing empty file.
    std::map<std::string, std::uint64_t> files;  // path -> size
    std::set<std::string> undeletable;            // paths whose deletion fails with 5
    std::string log;                              // bytes written to the log through the host's own lines
    // The order of the calls, which several tests compare. Not each method records itself: status
    // reports, file sizes and closes, for instance, leave no entry.
    std::vector<std::string> calls;
    std::map<Handle, Process> processes;
    std::uint32_t spawn_error = 0;
    int worker_spawns = 0;
    int fail_worker_spawn = 0;  // the number of the worker start that fails with 2, 0 for none
    std::uint32_t system_folder_error = 0;
    std::uint32_t stop_file_error = 0;
    // The worker ends during the wait of this length, if any (26000: within the graceful wait).
    bool worker_ends_on_stop_file = true;
    bool taskkill_ends_worker = true;
    bool pg_ctl_removes_pid_file = true;
    bool tool_hangs = false;
    // Raised by opening the log and by spawning, lowered by `close`. A leaked handle leaves it too
    // high, one closed twice too low.
    int open_handles = 0;
    // Log and process handles draw from one rising number that is never reused, so a handle stays
    // a unique key of `processes`.
    Handle next = 100;
    std::uint32_t next_pid = 4000;
    // The PowerShell process started last. It keeps its value after the handle is closed, which
    // lets tests look up the worker after a stop.
    Handle worker = 0;

    void set_status(const StatusReport& r) override { reports.push_back(r); }

    // True means that a control waits in the mailbox, false that the worker has ended. An ended
    // worker is reported before the script is read, so no delivery is used up by it.
    bool wait_for_control(std::optional<Handle> w) override {
        calls.push_back(w ? "wait(event,worker)" : "wait(event)");
        if (w && processes[*w].ended) return false;  // an ended worker is signalled at once
        if (deliveries.empty()) {
            // A real wait would block here for good. The fake fails the test and answers as if the
            // worker had ended, so that the loop can finish.
            ADD_FAILURE() << "the loop waited with nothing left to deliver";
            return false;
        }
        std::uint32_t code = deliveries.front();
        deliveries.pop_front();
        if (code == 0) {
            if (w) processes[*w].ended = true;
            return false;
        }
        // Goes through the real mailbox, which holds one control. If the host had not taken the
        // previous one, the offer would give 1061 and fail here.
        EXPECT_EQ(mailbox->offer(code, signal), 0u);
        return true;
    }

    std::uint32_t delete_file(const Text& path) override {
        calls.push_back("delete " + s8(path));
        // The undeletable set is checked first, so it gives 5 whether or not the file exists.
        if (undeletable.contains(s8(path))) return kErrorAccessDenied;
        // Nothing was erased, so the error depends on the folder: a path under the data folder
        // gives 3 while that folder is missing and 2 otherwise.
        if (!files.erase(s8(path))) return s8(path).starts_with("C:\\ProgramData\\VORN-Time") && !data_folder_exists
                                                ? kErrorPathNotFound
                                                : kErrorFileNotFound;
        return 0;
    }
    bool data_folder_exists = true;

    std::optional<std::uint64_t> file_size(const Text& path) override {
        auto it = files.find(s8(path));
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    void move_replacing(const Text& from, const Text& to) override {
        // Recorded before the source is looked up, so a move of a missing file still shows in
        // `calls` while the files stay as they are.
        calls.push_back("move " + s8(from) + " -> " + s8(to));
        auto it = files.find(s8(from));
        if (it == files.end()) return;
        // Replaces the size of an existing target. Inserting into a map leaves its iterators
        // valid, so `it` can still be erased afterwards.
        files[s8(to)] = it->second;
        files.erase(it);
    }
    std::expected<Text, std::uint32_t> system_folder() override {
        if (system_folder_error) return std::unexpected(system_folder_error);
        return Text(u"C:\\Windows\\system32");
    }
    std::expected<Handle, std::uint32_t> open_for_append(const Text& path, bool inheritable) override {
        // Returns before recording, so an open that fails for want of the folder leaves no entry
        // in `calls`.
        if (!data_folder_exists) return std::unexpected(kErrorPathNotFound);
        calls.push_back(std::string("open-append ") + (inheritable ? "inheritable " : "") + s8(path));
        // An existing file keeps its size, as appending requires; a missing one is created empty.
        // After a rotation this is what gives the new log its size of 0.
        files.try_emplace(s8(path), 0);
        ++open_handles;
        return next++;
    }
    // Collects text without changing the size in `files`, so logging never brings a log closer to
    // rotation in these tests.
    void write(Handle, std::string_view bytes) override { log += bytes; }
    std::expected<Handle, std::uint32_t> spawn_hidden(const Text& application, const Text& command_line,
                                                      std::optional<Handle> output, const Text& folder) override {
        // Recorded before the error checks, so `spawned()` also lists attempts that failed.
        calls.push_back("spawn " + s8(command_line));
        if (spawn_error) return std::unexpected(spawn_error);
        // Counts PowerShell starts only, since the left side is tested first; taskkill and pg_ctl
        // do not shift the number. The count is at least 1 when compared, so a setting of 0 never
        // matches.
        if (application.ends_with(u"powershell.exe") && ++worker_spawns == fail_worker_spawn)
            return std::unexpected(kErrorFileNotFound);
        Handle h = next++;
        ++open_handles;
        processes[h] = Process{application, command_line, folder, output.has_value(), false, next_pid++, 0};
        if (application.ends_with(u"powershell.exe")) worker = h;
        return h;
    }
    std::uint32_t create_empty_file(const Text& path) override {
        calls.push_back("create " + s8(path));
        if (stop_file_error) return stop_file_error;
        files[s8(path)] = 0;
        return 0;
    }
    // Never blocks: whether the process ends is decided from the handle, the timeout and the flags
    // above. The timeout is recorded, so the tests can check how long the host was ready to wait.
    bool wait_for_process(Handle p, std::uint32_t timeout_ms) override {
        calls.push_back("wait-process " + std::to_string(timeout_ms));
        Process& proc = processes[p];
        if (proc.ended) return true;
        if (p == worker) {
            // The worker ends only if the host both waits the graceful time and has written the
            // stop file before. Leaving out the file, or waiting first, makes the stop go on to
            // taskkill.
            if (timeout_ms == kWorkerStopWaitMs && worker_ends_on_stop_file && files.contains(stop_file))
                proc.ended = true;
            return proc.ended;
        }
        // A tool: taskkill ends the worker's tree, pg_ctl removes the pid file.
        if (tool_hangs) return false;
        // The effect of a tool comes with the wait for it, not with its spawn. The process id on
        // the command line is not read here, so the taskkill test has to compare that line itself.
        if (proc.application.ends_with(u"taskkill.exe") && taskkill_ends_worker) processes[worker].ended = true;
        if (proc.application.ends_with(u"pg_ctl.exe") && pg_ctl_removes_pid_file) files.erase(pid_file);
        proc.ended = true;
        return true;
    }
    std::uint32_t process_id(Handle p) override { return processes[p].pid; }
    void terminate(Handle p, std::uint32_t code) override {
        calls.push_back("terminate " + std::to_string(code));
        processes[p].terminated_with = code;
        processes[p].ended = true;
    }
    // Gives 0 for an existing file, otherwise 2, or 3 while the data folder is missing.
    std::uint32_t attributes_error(const Text& path) override {
        return files.contains(s8(path)) ? 0 : (data_folder_exists ? kErrorFileNotFound : kErrorPathNotFound);
    }
    void close(Handle) override { --open_handles; }

    std::string stop_file = "C:\\ProgramData\\VORN-Time\\stop.request";
    std::string pid_file = "C:\\ProgramData\\VORN-Time\\pgdata\\postmaster.pid";
    std::string log_path = "C:\\ProgramData\\VORN-Time\\service.log";

    std::vector<std::string> spawned() const {
        std::vector<std::string> out;
        // Drops the six characters of "spawn " and leaves the plain command line.
        for (const auto& c : calls)
            if (c.starts_with("spawn ")) out.push_back(c.substr(6));
        return out;
    }
    std::vector<std::uint32_t> states() const {
        std::vector<std::uint32_t> out;
        for (const auto& r : reports) out.push_back(r.state);
        return out;
    }
};

ServicePaths standard_paths() {
    auto p = compute_service_paths(47, u"C:\\Program Files\\VORN Time\\VORNTimeService.exe", Text(u"C:\\ProgramData"));
    EXPECT_TRUE(p.has_value());
    return *p;
}

struct Host {
    FakeSystem system;
    ControlMailbox mailbox;
    // Built after `system` and `mailbox`, which it is given, so these two must stay declared above
    // it.
    ServiceHost host{standard_paths(), system, mailbox};
    // The fake delivers into the same mailbox the host reads; without this link a scripted control
    // would go through a null pointer.
    Host() { system.mailbox = &mailbox; }
};

const std::string kWorkerLine =
    "\"C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe\" -NoProfile -NonInteractive -ExecutionPolicy "
    "Bypass -File \"C:\\Program Files\\VORN Time\\run.ps1\"";
// With -w and -t 10 pg_ctl itself waits up to ten seconds for the server to shut down, which is
// less than the 12000 ms the host allows the tool.
const std::string kPgCtlLine =
    "\"C:\\Program Files\\VORN Time\\postgres\\bin\\pg_ctl.exe\" -D \"C:\\ProgramData\\VORN-Time\\pgdata\" -m fast -w "
    "-t 10 stop";
const std::string kTreeLine = "[service] Worker did not stop gracefully; attempting Windows process-tree shutdown.\r\n";
const std::string kStillActiveLine = "[service] Worker or PostgreSQL did not stop; data directory is still active.\r\n";

TEST(ServicePaths, AreBuiltFromTheModuleFolderAndTheCommonDataFolder) {
    ServicePaths p = standard_paths();
    EXPECT_EQ(s8(p.program_folder), "C:\\Program Files\\VORN Time");
    EXPECT_EQ(s8(p.data_folder), "C:\\ProgramData\\VORN-Time");
    EXPECT_EQ(s8(p.log_path), "C:\\ProgramData\\VORN-Time\\service.log");
    EXPECT_EQ(s8(p.stop_file), "C:\\ProgramData\\VORN-Time\\stop.request");
    EXPECT_EQ(s8(p.pid_file), "C:\\ProgramData\\VORN-Time\\pgdata\\postmaster.pid");
}

TEST(ServicePaths, AnUnusableStartEndsWithItsExitCode) {
    // "C:\" and 240 characters make 243, and "\VORN-Time" brings the data folder to 253.
    // "\pgdata\postmaster.pid" adds 22, which gives 275 and no longer fits a 260-character path
    // buffer.
    Text long_folder(240, u'x');
    struct Case {
        std::uint32_t length;
        Text module;
        std::optional<Text> appdata;
        std::uint32_t exit_code;
    } cases[] = {
        {0, u"", Text(u"C:\\ProgramData"), 123},
        {260, Text(260, u'a'), Text(u"C:\\ProgramData"), 123},
        {11, u"service.exe", Text(u"C:\\ProgramData"), 123},
        {14, u"C:\\service.exe", std::nullopt, 3},
        // The data folder fits, the pid file beside it does not.
        {14, u"C:\\service.exe", u"C:\\" + long_folder, 206},
        {14, u"C:\\service.exe", u"C:\\" + Text(250, u'y'), 206},
    };
    // 123 covers a module path that is empty, fills the whole 260 characters or has no folder. A
    // missing common data folder gives 3, and a path that gets too long gives 206.
    for (const auto& c : cases) {
        auto p = compute_service_paths(c.length, c.module, c.appdata);
        ASSERT_FALSE(p.has_value()) << s8(c.module);
        EXPECT_EQ(p.error(), c.exit_code) << s8(c.module);
    }
    // The longest module path accepted: 3 characters for the drive and 256 more make 259, one
    // below the refused 260.
    EXPECT_TRUE(compute_service_paths(259, u"C:\\" + Text(256, u'a'), Text(u"C:\\D")).has_value());
}

TEST(StatusReports, AcceptControlsOnlyInSettledStatesAndCountACheckpointWithAWaitHint) {
    StatusReport running = make_status_report(kServiceRunning, 0, 0);
    EXPECT_EQ(running.service_type, 0x10u);
    EXPECT_EQ(running.controls_accepted, 7u);
    EXPECT_EQ(running.checkpoint, 0u);
    EXPECT_EQ(make_status_report(kServicePaused, 5, 0).controls_accepted, 7u);
    // These are stopped and the four pending states; running (4) and paused (7) are the two that
    // accept controls.
    for (std::uint32_t state : {1u, 2u, 3u, 5u, 6u}) EXPECT_EQ(make_status_report(state, 0, 0).controls_accepted, 0u);
    StatusReport pending = make_status_report(kServiceStopPending, 0, 55000);
    // The checkpoint follows from the wait hint: 0 without a hint, as for running above, and 1
    // with one.
    EXPECT_EQ(pending.checkpoint, 1u);
    EXPECT_EQ(pending.wait_hint, 55000u);
    EXPECT_EQ(make_status_report(kServiceStopped, 1460, 0).win32_exit_code, 1460u);
    EXPECT_EQ(make_status_report(kServiceStopped, 1460, 0).service_specific_exit_code, 0u);
}

TEST(ControlMailbox, HoldsOneControlAndRefusesASecondUntilTaken) {
    ControlMailbox box;
    FakeSystem::Signal signal;
    EXPECT_EQ(box.offer(kControlStop, signal), 0u);
    EXPECT_EQ(signal.sets, 1);
    // The refusal must not signal either, or the loop would be woken for a control that was never
    // stored.
    EXPECT_EQ(box.offer(kControlPause, signal), 1061u);
    EXPECT_EQ(signal.sets, 1);
    // Interrogate is answered with 0 even while the slot is full, and it neither signals nor
    // replaces the waiting stop, which `take` still returns below. The unknown code 128 gets 120.
    EXPECT_EQ(box.offer(kControlInterrogate, signal), 0u);
    EXPECT_EQ(box.offer(128, signal), 120u);
    EXPECT_EQ(box.take(), kControlStop);
    // Taking empties the slot, so a second take gives 0, and the shutdown offered next is accepted
    // again.
    EXPECT_EQ(box.take(), 0u);
    EXPECT_EQ(box.offer(kControlShutdown, signal), 0u);
    EXPECT_EQ(box.take(), kControlShutdown);
}

TEST(ServiceHost, StartsTheWorkerThroughPowerShellWithTheLogAsItsOutput) {
    Host h;
    h.system.files[h.system.stop_file] = 0;  // left from the last stop
    ASSERT_EQ(h.host.start_worker(), 0u);
    // The old stop request has to go before the worker is spawned; otherwise the new worker would
    // start with a request to stop already in place.
    EXPECT_EQ(h.system.calls[0], "delete " + h.system.stop_file);
    ASSERT_EQ(h.system.spawned(), std::vector<std::string>{kWorkerLine});
    const auto& worker = h.system.processes[h.system.worker];
    EXPECT_EQ(s8(worker.application), "C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe");
    EXPECT_EQ(s8(worker.folder), "C:\\Program Files\\VORN Time");
    EXPECT_TRUE(worker.has_output);
    EXPECT_FALSE(h.system.files.contains(h.system.stop_file));
    EXPECT_NE(std::find(h.system.calls.begin(), h.system.calls.end(), "open-append inheritable " + h.system.log_path),
              h.system.calls.end());
    // Two handles were opened, the log and the worker. The host closes its log handle once the
    // worker has been started with it.
    EXPECT_EQ(h.system.open_handles, 1) << "only the worker's handle stays open";
    EXPECT_TRUE(h.host.has_worker());
}

TEST(ServiceHost, RotatesOnlyALogLargerThanTenMebibytes) {
    // 10 * 1024 * 1024 is 10485760. A log of exactly that size stays in place and one byte more
    // moves it to ".old", replacing the 7 bytes there; the log itself then starts again at 0.
    for (std::uint64_t size : {10485760ull, 10485761ull}) {
        Host h;
        h.system.files[h.system.log_path] = size;
        h.system.files[h.system.log_path + ".old"] = 7;
        ASSERT_EQ(h.host.start_worker(), 0u);
        bool rotated = size > 10485760ull;
        EXPECT_EQ(h.system.files[h.system.log_path + ".old"], rotated ? size : 7u) << size;
        EXPECT_EQ(h.system.files[h.system.log_path], rotated ? 0u : size) << size;
    }
}

TEST(ServiceHost, AWorkerThatCannotStartGivesItsError) {
    {
        Host h;
        h.system.data_folder_exists = false;
        EXPECT_EQ(h.host.start_worker(), 3u) << "a missing data folder";
    }
    {
        Host h;
        h.system.undeletable.insert(h.system.stop_file);
        EXPECT_EQ(h.host.start_worker(), 5u);
        // The start gives up before spawning, because a stop request that cannot be removed would
        // still be there for the new worker.
        EXPECT_TRUE(h.system.spawned().empty());
    }
    {
        Host h;
        h.system.spawn_error = 2;
        EXPECT_EQ(h.host.start_worker(), 2u) << "PowerShell missing";
        EXPECT_EQ(h.system.open_handles, 0) << "the log handle is closed again";
        EXPECT_FALSE(h.host.has_worker());
    }
    {
        Host h;
        h.system.system_folder_error = 122;
        EXPECT_EQ(h.host.start_worker(), 122u);
    }
}

TEST(ServiceHost, AServiceWhoseWorkerCannotStartReportsStoppedWithTheError) {
    Host h;
    h.system.spawn_error = 2;
    EXPECT_EQ(h.host.run(), ServiceEnd::StartFailed);
    // Start pending goes straight to stopped: running is not reported before the worker has
    // started. The stopped report carries the worker's error 2 as its exit code.
    ASSERT_EQ(h.system.reports.size(), 2u);
    EXPECT_EQ(h.system.reports[0], make_status_report(kServiceStartPending, 0, 12000));
    EXPECT_EQ(h.system.reports[1], make_status_report(kServiceStopped, 2, 0));
}

TEST(ServiceHost, AGracefulStopRunsNoTaskkillButStopsTheDatabaseWhenItsPidFileExists) {
    Host h;
    h.system.files[h.system.pid_file] = 10;
    h.system.deliveries = {kControlStop};
    EXPECT_EQ(h.host.run(), ServiceEnd::Stopped);
    EXPECT_EQ(h.system.spawned(), (std::vector<std::string>{kWorkerLine, kPgCtlLine}));
    EXPECT_TRUE(h.system.files.contains(h.system.stop_file)) << "the stop file stays after a stop";
    EXPECT_EQ(h.system.log, "");
    // Start pending, running, stop pending, stopped. The worker ends by the stop file, and the pid
    // file that is still there then leads to pg_ctl.
    EXPECT_EQ(h.system.states(), (std::vector<std::uint32_t>{2, 4, 3, 1}));
    EXPECT_EQ(h.system.reports[2].wait_hint, 55000u);
    EXPECT_EQ(h.system.reports[3], make_status_report(kServiceStopped, 0, 0));
    EXPECT_EQ(h.system.open_handles, 0);
    // pg_ctl runs without standard handles, in the program folder, limited to 12 s.
    for (const auto& [handle, p] : h.system.processes)
        if (p.application.ends_with(u"pg_ctl.exe")) {
            EXPECT_FALSE(p.has_output);
            EXPECT_EQ(s8(p.folder), "C:\\Program Files\\VORN Time");
        }
    EXPECT_NE(std::find(h.system.calls.begin(), h.system.calls.end(), "wait-process 12000"), h.system.calls.end());
}

TEST(ServiceHost, WithoutAPidFileTheStopSucceedsOnceTheWorkerHasEnded) {
    Host h;
    // Shutdown takes the same path as a stop. Without a pid file pg_ctl is not started, so the
    // worker is the one process spawned.
    h.system.deliveries = {kControlShutdown};
    EXPECT_EQ(h.host.run(), ServiceEnd::Stopped);
    EXPECT_EQ(h.system.spawned(), std::vector<std::string>{kWorkerLine});
}

TEST(ServiceHost, AWorkerThatIgnoresTheStopFileHasItsTreeEndedByTaskkill) {
    Host h;
    h.system.worker_ends_on_stop_file = false;
    h.system.files[h.system.pid_file] = 10;
    h.system.deliveries = {kControlStop};
    EXPECT_EQ(h.host.run(), ServiceEnd::Stopped);
    std::uint32_t pid = h.system.processes[h.system.worker].pid;
    EXPECT_EQ(h.system.spawned(),
              (std::vector<std::string>{kWorkerLine,
                                        "\"C:\\Windows\\system32\\taskkill.exe\" /PID " + std::to_string(pid) + " /T /F",
                                        kPgCtlLine}));
    EXPECT_EQ(h.system.log, kTreeLine);
    std::vector<std::string> waits;
    for (const auto& c : h.system.calls)
        if (c.starts_with("wait-process")) waits.push_back(c);
    // Graceful wait, taskkill, pg_ctl and a last look at the worker. Together they take at most 44
    // s, which stays within the wait hint of 55 s reported with stop pending; longer waits here
    // need a larger hint.
    EXPECT_EQ(waits, (std::vector<std::string>{"wait-process 26000", "wait-process 5000", "wait-process 12000",
                                               "wait-process 1000"}));
}

TEST(ServiceHost, AToolThatOutrunsItsTimeOutIsEndedWith1460) {
    Host h;
    h.system.tool_hangs = true;
    ASSERT_EQ(h.host.start_worker(), 0u);
    h.host.run_tool_and_wait(u"C:\\x\\pg_ctl.exe", u"\"C:\\x\\pg_ctl.exe\" stop", 12000);
    EXPECT_EQ(h.system.calls.back(), "terminate 1460");
    // The one handle left is the worker's; the handle of the ended tool was closed after the
    // terminate.
    EXPECT_EQ(h.system.open_handles, 1);
}

TEST(ServiceHost, AStopThatFailsReportsRunningWith1460AndASecondStopRepeatsTheSequence) {
    Host h;
    h.system.worker_ends_on_stop_file = false;
    h.system.taskkill_ends_worker = false;
    ASSERT_EQ(h.host.start_worker(), 0u);
    EXPECT_EQ(h.host.stop_worker_and_database(), 1460u);
    EXPECT_EQ(h.system.log, kTreeLine + kStillActiveLine);
    // Holding on to the worker is what makes a second attempt possible: the host can still wait
    // for it and end its tree.
    EXPECT_TRUE(h.host.has_worker()) << "the worker stays held";

    // Removed by hand so that finding it again after the second stop proves it was written anew.
    h.system.files.erase(h.system.stop_file);
    h.system.worker_ends_on_stop_file = true;
    h.system.log.clear();
    EXPECT_EQ(h.host.stop_worker_and_database(), 0u);
    EXPECT_TRUE(h.system.files.contains(h.system.stop_file)) << "written again";
    EXPECT_EQ(h.system.log, "");
    EXPECT_FALSE(h.host.has_worker());
}

TEST(ServiceHost, AFailedStopInTheLoopGoesBackToRunningAndWaitsAgain) {
    Host h;
    h.system.worker_ends_on_stop_file = false;
    h.system.taskkill_ends_worker = false;
    h.system.deliveries = {kControlStop};
    // After the failed stop the next wait is for the event and the still running worker; the test
    // script ends with the worker ending, which the loop takes as unexpected.
    h.system.deliveries.push_back(0);
    EXPECT_EQ(h.host.run(), ServiceEnd::WorkerExited);
    // The second 4 is the return to running after the failed stop, and its report carries 1460. No
    // stopped report follows when the worker then ends.
    EXPECT_EQ(h.system.states(), (std::vector<std::uint32_t>{2, 4, 3, 4}));
    EXPECT_EQ(h.system.reports[3], make_status_report(kServiceRunning, 1460, 0));
    EXPECT_EQ(h.system.log, kTreeLine + kStillActiveLine + "[service] Backend worker exited unexpectedly.\r\n");
}

TEST(ServiceHost, AStillPresentPidFileFailsTheStop) {
    Host h;
    h.system.files[h.system.pid_file] = 10;
    h.system.pg_ctl_removes_pid_file = false;
    ASSERT_EQ(h.host.start_worker(), 0u);
    EXPECT_EQ(h.host.stop_worker_and_database(), 1460u);
    // The worker ended gracefully, so the line about the process tree is absent. The pid file
    // alone makes the stop fail, although pg_ctl itself finished.
    EXPECT_EQ(h.system.log, kStillActiveLine);
}

TEST(ServiceHost, AStopFileThatCannotBeWrittenFailsTheStopWithItsError) {
    Host h;
    h.system.stop_file_error = 5;
    ASSERT_EQ(h.host.start_worker(), 0u);
    // The error of the write is returned as it is, not turned into 1460, and the worker stays held
    // so that the stop can be repeated.
    EXPECT_EQ(h.host.stop_worker_and_database(), 5u);
    EXPECT_TRUE(h.host.has_worker());
}

TEST(ServiceHost, PauseStopsTheWorkerAndAStopWhilePausedEndsAtOnce) {
    Host h;
    h.system.deliveries = {kControlPause, kControlStop};
    EXPECT_EQ(h.host.run(), ServiceEnd::Stopped);
    // Pause pending (6) and paused (7) come from the pause; the stop then finds no worker and
    // passes through stop pending to stopped.
    EXPECT_EQ(h.system.states(), (std::vector<std::uint32_t>{2, 4, 6, 7, 3, 1}));
    EXPECT_EQ(h.system.reports[2].wait_hint, 55000u);
    int stop_files = 0;
    for (const auto& c : h.system.calls)
        if (c == "create " + h.system.stop_file) ++stop_files;
    EXPECT_EQ(stop_files, 1) << "the stop while paused writes no stop file";
    // While paused the loop waits for the control event alone.
    EXPECT_NE(std::find(h.system.calls.begin(), h.system.calls.end(), "wait(event)"), h.system.calls.end());
}

TEST(ServiceHost, ContinueStartsANewWorkerAfterAPause) {
    Host h;
    h.system.files[h.system.stop_file] = 0;
    h.system.deliveries = {kControlPause, kControlContinue, kControlStop};
    EXPECT_EQ(h.host.run(), ServiceEnd::Stopped);
    EXPECT_EQ(h.system.states(), (std::vector<std::uint32_t>{2, 4, 6, 7, 5, 4, 3, 1}));
    EXPECT_EQ(h.system.reports[4].wait_hint, 12000u);
    // Two worker starts and nothing else, as no pid file exists. The pause left its stop file
    // behind, so the second start has to delete it just as the first one did.
    EXPECT_EQ(h.system.spawned().size(), 2u);
}

TEST(ServiceHost, ContinueWhileAWorkerIsHeldStartsNoSecondWorker) {
    Host h;
    h.system.deliveries = {kControlContinue, kControlStop};
    EXPECT_EQ(h.host.run(), ServiceEnd::Stopped);
    // The continue is still acknowledged with continue pending and running, although there is
    // nothing to start.
    EXPECT_EQ(h.system.states(), (std::vector<std::uint32_t>{2, 4, 5, 4, 3, 1}));
    EXPECT_EQ(h.system.spawned().size(), 1u);
}

TEST(ServiceHost, AContinueWhoseWorkerCannotStartStaysPausedWithTheError) {
    Host h;
    // The first continue finds the worker held and spawns nothing, so it does not count. The
    // second one, after the pause, makes start number 2, which fails with 2.
    h.system.fail_worker_spawn = 2;
    h.system.deliveries = {kControlContinue, kControlPause, kControlContinue, kControlStop};
    EXPECT_EQ(h.host.run(), ServiceEnd::Stopped);
    EXPECT_EQ(h.system.states(), (std::vector<std::uint32_t>{2, 4, 5, 4, 6, 7, 5, 7, 3, 1}));
    // Report 7 is the second paused one: the failed continue goes from continue pending back to
    // paused with the error 2. The loop keeps running and still handles the stop.
    EXPECT_EQ(h.system.reports[7], make_status_report(kServicePaused, 2, 0));
}

TEST(ServiceHost, TheWorkerEndingByItselfIsLoggedAndEndsTheService) {
    Host h;
    h.system.deliveries = {0};
    EXPECT_EQ(h.host.run(), ServiceEnd::WorkerExited);
    EXPECT_EQ(h.system.log, "[service] Backend worker exited unexpectedly.\r\n");
    // Windows treats a service process that exits without having reported stopped as failed, so
    // adding such a report here would change how this end is seen from outside.
    EXPECT_EQ(h.system.states(), (std::vector<std::uint32_t>{2, 4})) << "no stopped report";
}

TEST(ServiceHost, AControlThatArrivesWhileTheLoopIsBusyIsHandledWhenItWaitsAgain) {
    Host h;
    FakeSystem::Signal signal;
    ASSERT_EQ(h.host.start_worker(), 0u);
    // The loop has taken a pause and works on it; a stop arrives meanwhile and waits in the mailbox.
    EXPECT_EQ(h.mailbox.offer(kControlPause, signal), 0u);
    EXPECT_EQ(h.mailbox.take(), kControlPause);
    EXPECT_EQ(h.mailbox.offer(kControlStop, signal), 0u);
    // One control in work and one waiting is the most there can be. The continue is refused with
    // 1061 and does not push out the waiting stop.
    EXPECT_EQ(h.mailbox.offer(kControlContinue, signal), 1061u);
    EXPECT_EQ(h.mailbox.take(), kControlStop);
}

}  // namespace
}  // namespace vorn::service
