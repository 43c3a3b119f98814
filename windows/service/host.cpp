/*
 * Drives the service from start to end on one thread: it starts the worker, then turns each
 * control into a pending report, an action and a report of the settled state. The control handler
 * only stores a control in the mailbox and sets the signal; the loop wakes through ServiceSystem
 * and takes it. worker_ links starting and stopping: it is set once a spawn succeeds and cleared
 * only when the worker has ended and the database's pid file is gone. The text helpers at the top
 * build the paths and command lines those steps use.
 */
#include "service/host.hpp"

#include "common/product.hpp"
#include "common/win32_codes.hpp"

namespace vorn::service {

namespace {

constexpr std::string_view kLineWorkerExited = "[service] Backend worker exited unexpectedly.\r\n";
constexpr std::string_view kLineTreeShutdown =
    "[service] Worker did not stop gracefully; attempting Windows process-tree shutdown.\r\n";
constexpr std::string_view kLineStillActive =
    "[service] Worker or PostgreSQL did not stop; data directory is still active.\r\n";

// Keeps a path with blanks as one argument. Inner quotes are not escaped, since a Windows file
// name cannot contain one.
Text quoted(TextView s) {
    Text out;
    out.reserve(s.size() + 2);
    out.push_back(u'"');
    out.append(s);
    out.push_back(u'"');
    return out;
}

}  // namespace

std::expected<ServicePaths, std::uint32_t> compute_service_paths(std::uint32_t module_length, TextView module_path,
                                                                 const std::optional<Text>& common_appdata) {
    // Zero means the read failed and a full buffer means the path was cut, so with room for 260
    // characters a length of 259 is the longest accepted.
    if (module_length == 0 || module_length >= kPathCapacity) return std::unexpected(kExitModulePathUnusable);
    TextView module = module_path.substr(0, module_length);
    auto slash = module.rfind(u'\\');
    if (slash == TextView::npos) return std::unexpected(kExitModulePathUnusable);
    if (!common_appdata) return std::unexpected(kExitNoCommonAppData);

    ServicePaths p;
    // C:\Apps\Time\host.exe gives C:\Apps\Time; later joins add their own backslash.
    p.program_folder = Text(module.substr(0, slash));
    auto data = fitting(*common_appdata + u"\\" + kDataFolderName, kPathCapacity);
    if (!data) return std::unexpected(kExitPathTooLong);
    p.data_folder = *data;
    auto log = fitting(p.data_folder + u"\\service.log", kPathCapacity);
    auto stop = fitting(p.data_folder + u"\\stop.request", kPathCapacity);
    auto pid = fitting(p.data_folder + u"\\pgdata\\postmaster.pid", kPathCapacity);
    // The pid file adds 22 characters to the data folder, against 12 for the log and 13 for the
    // stop file, so it is the first to run out of room.
    if (!log || !stop || !pid) return std::unexpected(kExitPathTooLong);
    p.log_path = *log;
    p.stop_file = *stop;
    p.pid_file = *pid;
    return p;
}

StatusReport make_status_report(std::uint32_t state, std::uint32_t win32_exit_code, std::uint32_t wait_hint) {
    StatusReport r;
    r.state = state;
    // Stop, pause and continue, and shutdown are accepted only in the two settled states.
    r.controls_accepted =
        (state == kServiceRunning || state == kServicePaused) ? (kAcceptStop | kAcceptPauseContinue | kAcceptShutdown) : 0;
    r.win32_exit_code = win32_exit_code;
    // Pending reports carry a wait hint and get checkpoint 1; settled ones pass 0 and get 0. One
    // pending report is sent per transition, so the checkpoint never has to rise.
    r.checkpoint = wait_hint != 0 ? 1 : 0;
    r.wait_hint = wait_hint;
    return r;
}

std::uint32_t ControlMailbox::offer(std::uint32_t control, ControlSignal& signal) {
    switch (control) {
        case kControlStop:
        case kControlPause:
        case kControlContinue:
        case kControlShutdown: {
            std::uint32_t expected = 0;
            // While a stop (1) waits, a pause (2) fails the exchange and is refused; the waiting
            // stop stays as it was.
            if (!pending_.compare_exchange_strong(expected, control)) return kErrorServiceCannotAcceptControl;
            // Signalled only after the control is stored, so the woken loop finds it in take().
            signal.set();
            return 0;
        }
        case kControlInterrogate:
            return 0;
        default:
            return kErrorCallNotImplemented;
    }
}

// -File comes last because PowerShell treats everything after it as the script and its arguments.
Text worker_command_line(TextView powershell_path, TextView script_path) {
    return quoted(powershell_path) + u" -NoProfile -NonInteractive -ExecutionPolicy Bypass -File " +
           quoted(script_path);
}

Text taskkill_command_line(TextView taskkill_path, std::uint32_t pid) {
    return quoted(taskkill_path) + u" /PID " + decimal(pid) + u" /T /F";
}

// pg_ctl gives up after 10 seconds by itself, inside the 12 seconds of kPgCtlTimeoutMs.
Text pg_ctl_command_line(TextView pg_ctl_path, TextView pgdata_folder) {
    return quoted(pg_ctl_path) + u" -D " + quoted(pgdata_folder) + u" -m fast -w -t 10 stop";
}

ServiceEnd ServiceHost::run() {
    report(kServiceStartPending, 0, kStartWaitHintMs);
    if (std::uint32_t error = start_worker(); error != 0) {
        report(kServiceStopped, error, 0);
        return ServiceEnd::StartFailed;
    }
    report(kServiceRunning, 0, 0);

    for (;;) {
        // With no worker held, as after a pause, only a control can end this wait.
        if (!system_.wait_for_control(worker_)) {
            append_log(kLineWorkerExited);
            return ServiceEnd::WorkerExited;
        }
        std::uint32_t control = mailbox_.take();
        if (control == kControlContinue) {
            report(kServiceContinuePending, 0, kStartWaitHintMs);
            // A continue while a worker is held must not start a second one: start_worker would
            // overwrite worker_ and lose the first handle.
            std::uint32_t error = has_worker() ? 0 : start_worker();
            if (error == 0)
                report(kServiceRunning, 0, 0);
            else
                report(kServicePaused, error, 0);
        } else if (control == kControlPause) {
            report(kServicePausePending, 0, kStopWaitHintMs);
            std::uint32_t error = stop_worker_and_database();
            if (error == 0)
                report(kServicePaused, 0, 0);
            else
                report(kServiceRunning, error, 0);
        } else {
            // Stop and shutdown share this branch. The waits inside the sequence add up to at most
            // 26 + 5 + 12 + 1 = 44 seconds, below the 55 seconds hinted.
            report(kServiceStopPending, 0, kStopWaitHintMs);
            std::uint32_t error = stop_worker_and_database();
            if (error == 0) {
                report(kServiceStopped, 0, 0);
                return ServiceEnd::Stopped;
            }
            report(kServiceRunning, error, 0);
        }
    }
}

std::uint32_t ServiceHost::start_worker() {
    // A stop file left from the last stop must be gone before the new worker looks for it.
    if (std::uint32_t error = system_.delete_file(paths_.stop_file); error != 0 && error != kErrorFileNotFound)
        return error;

    // Rotation comes before the log is opened for the new worker. A log of exactly 10485760 bytes
    // stays, and a failed move does not stop the start.
    if (auto size = system_.file_size(paths_.log_path); size && *size > kLogRotateAboveBytes) {
        if (auto old = fitting(paths_.log_path + u".old", kPathCapacity)) system_.move_replacing(paths_.log_path, *old);
    }

    auto system_folder = system_.system_folder();
    if (!system_folder) return system_folder.error();
    auto powershell = fitting(*system_folder + kPowerShellInSystemFolder, kPathCapacity);
    auto script = fitting(paths_.program_folder + u"\\run.ps1", kPathCapacity);
    if (!powershell || !script) return kErrorFilenameExcedRange;
    auto command_line = fitting(worker_command_line(*powershell, *script), kCommandLineCapacity);
    if (!command_line) return kErrorFilenameExcedRange;

    // Opened after the paths and command line are ready, so the earlier returns have no handle to
    // close. It is inheritable so the worker can write to it.
    auto log = system_.open_for_append(paths_.log_path, true);
    if (!log) return log.error();
    auto worker = system_.spawn_hidden(*powershell, *command_line, *log, paths_.program_folder);
    // The worker has its own inherited copy, so this one is closed whether or not the spawn
    // succeeded.
    system_.close(*log);
    if (!worker) return worker.error();
    worker_ = *worker;
    return 0;
}

bool ServiceHost::database_may_run() {
    std::uint32_t error = system_.attributes_error(paths_.pid_file);
    // Other errors count as possibly running: access denied (5) gives true, since it does not show
    // that the file is gone.
    return error != kErrorFileNotFound && error != kErrorPathNotFound;
}

std::uint32_t ServiceHost::stop_worker_and_database() {
    if (!worker_) return 0;
    if (std::uint32_t error = system_.create_empty_file(paths_.stop_file); error != 0) return error;

    // A worker that ends in time skips taskkill, but the database check below runs either way.
    if (!system_.wait_for_process(*worker_, kWorkerStopWaitMs)) {
        append_log(kLineTreeShutdown);
        if (auto system_folder = system_.system_folder()) {
            auto taskkill = fitting(*system_folder + u"\\taskkill.exe", kPathCapacity);
            if (taskkill) {
                if (auto line = fitting(taskkill_command_line(*taskkill, system_.process_id(*worker_)),
                                        kCommandLineCapacity))
                    run_tool_and_wait(*taskkill, *line, kTaskkillTimeoutMs);
            }
        }
    }

    if (database_may_run()) {
        auto pg_ctl = fitting(paths_.program_folder + u"\\postgres\\bin\\pg_ctl.exe", kPathCapacity);
        auto pgdata = fitting(paths_.data_folder + u"\\pgdata", kPathCapacity);
        if (pg_ctl && pgdata) {
            if (auto line = fitting(pg_ctl_command_line(*pg_ctl, *pgdata), kCommandLineCapacity))
                run_tool_and_wait(*pg_ctl, *line, kPgCtlTimeoutMs);
        }
    }

    // The tools' results are not looked at; this wait and a fresh look at the pid file decide the
    // outcome.
    bool worker_ended = system_.wait_for_process(*worker_, kFinalWorkerWaitMs);
    if (!worker_ended || database_may_run()) {
        append_log(kLineStillActive);
        // The worker stays held, so a later stop or pause runs the whole sequence again.
        return kErrorTimeout;
    }
    system_.close(*worker_);
    worker_.reset();
    return 0;
}

void ServiceHost::run_tool_and_wait(const Text& application, const Text& command_line, std::uint32_t timeout_ms) {
    auto tool = system_.spawn_hidden(application, command_line, std::nullopt, paths_.program_folder);
    if (!tool) return;
    if (!system_.wait_for_process(*tool, timeout_ms)) system_.terminate(*tool, kErrorTimeout);
    system_.close(*tool);
}

void ServiceHost::append_log(std::string_view bytes) {
    auto file = system_.open_for_append(paths_.log_path, false);
    if (!file) return;
    system_.write(*file, bytes);
    system_.close(*file);
}

}  // namespace vorn::service
