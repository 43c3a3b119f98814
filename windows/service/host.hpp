#pragma once
// The life of the service VORNTimeService: it starts the worker script through Windows PowerShell,
// appends the worker's output to the service log, and on a stop or pause writes the stop file, waits
// for the worker, ends the worker's process tree when it has to and stops the database server of the
// data folder. Everything here talks to Windows through ServiceSystem, so the decisions can be
// followed call by call without Windows.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "common/text.hpp"

namespace vorn::service {

// The folders and files of the service, computed once at process start.
struct ServicePaths {
    Text program_folder;  // folder of the service executable, no trailing backslash
    Text data_folder;     // "VORN-Time" in the common application data folder
    Text log_path;        // service.log
    Text stop_file;       // stop.request
    Text pid_file;        // pgdata\postmaster.pid
};

// Process exit codes of a start that cannot compute its paths.
inline constexpr std::uint32_t kExitModulePathUnusable = 123;
inline constexpr std::uint32_t kExitNoCommonAppData = 3;
inline constexpr std::uint32_t kExitPathTooLong = 206;

// `module_length` is what reading the module path into 260 characters gave; `common_appdata` is
// nullopt when the shell could not name the folder.
std::expected<ServicePaths, std::uint32_t> compute_service_paths(std::uint32_t module_length, TextView module_path,
                                                                 const std::optional<Text>& common_appdata);

// One status report as the service control manager receives it.
struct StatusReport {
    std::uint32_t service_type = 0x10;  // own process
    std::uint32_t state = 0;
    std::uint32_t controls_accepted = 0;
    std::uint32_t win32_exit_code = 0;
    std::uint32_t service_specific_exit_code = 0;
    std::uint32_t checkpoint = 0;
    std::uint32_t wait_hint = 0;
    bool operator==(const StatusReport&) const = default;
};
StatusReport make_status_report(std::uint32_t state, std::uint32_t win32_exit_code, std::uint32_t wait_hint);

// The auto-reset control event, as the control handler sees it.
class ControlSignal {
public:
    virtual ~ControlSignal() = default;
    virtual void set() = 0;
};

// The one control waiting for the service thread. The handler only offers (compare-and-swap from 0)
// and the service loop only takes (exchange to 0), so neither thread blocks the other.
class ControlMailbox {
public:
    // The control handler's answer: 0, 1061 when a control is already waiting, 120 for a control the
    // service does not handle. INTERROGATE is answered without touching the mailbox.
    std::uint32_t offer(std::uint32_t control, ControlSignal& signal);
    std::uint32_t take() { return pending_.exchange(0); }

private:
    std::atomic<std::uint32_t> pending_{0};
};

using Handle = std::uintptr_t;

// The Windows calls the service makes.
class ServiceSystem {
public:
    virtual ~ServiceSystem() = default;
    virtual void set_status(const StatusReport& report) = 0;
    // Waits without time-out for the control event and, when given, the worker's process handle;
    // true only when the control event ended the wait.
    virtual bool wait_for_control(std::optional<Handle> worker) = 0;
    // 0, or the error of deleting the file.
    virtual std::uint32_t delete_file(const Text& path) = 0;
    // The size of an existing file, nullopt when it does not exist or cannot be read.
    virtual std::optional<std::uint64_t> file_size(const Text& path) = 0;
    virtual void move_replacing(const Text& from, const Text& to) = 0;
    // The Windows system folder, or the error when it cannot be read into 260 characters.
    virtual std::expected<Text, std::uint32_t> system_folder() = 0;
    // Opens a file for appending (sharing read, write and delete; open or create).
    virtual std::expected<Handle, std::uint32_t> open_for_append(const Text& path, bool inheritable) = 0;
    virtual void write(Handle file, std::string_view bytes) = 0;
    // Starts a process without a window, in `current_folder`, with the service's environment; with
    // an output handle its standard input comes from NUL and both outputs go to that handle.
    virtual std::expected<Handle, std::uint32_t> spawn_hidden(const Text& application, const Text& command_line,
                                                              std::optional<Handle> output,
                                                              const Text& current_folder) = 0;
    // Creates (or truncates) an empty file and closes it; 0 or the error.
    virtual std::uint32_t create_empty_file(const Text& path) = 0;
    // True when the process has ended within the time-out.
    virtual bool wait_for_process(Handle process, std::uint32_t timeout_ms) = 0;
    virtual std::uint32_t process_id(Handle process) = 0;
    virtual void terminate(Handle process, std::uint32_t exit_code) = 0;
    // 0 when the attributes of the path can be read, else the error.
    virtual std::uint32_t attributes_error(const Text& path) = 0;
    virtual void close(Handle handle) = 0;
};

// How the service's life ended: a stop reported STOPPED, the worker could not start (STOPPED with the
// error reported), or the worker ended by itself (nothing reported; the process must end with 1067).
enum class ServiceEnd { Stopped, StartFailed, WorkerExited };

// Time limits of the stop sequence and wait hints of the reports, in milliseconds.
inline constexpr std::uint32_t kWorkerStopWaitMs = 26000;
inline constexpr std::uint32_t kFinalWorkerWaitMs = 1000;
inline constexpr std::uint32_t kTaskkillTimeoutMs = 5000;
inline constexpr std::uint32_t kPgCtlTimeoutMs = 12000;
inline constexpr std::uint32_t kStartWaitHintMs = 12000;
inline constexpr std::uint32_t kStopWaitHintMs = 55000;
inline constexpr std::uint64_t kLogRotateAboveBytes = 10485760;

class ServiceHost {
public:
    ServiceHost(ServicePaths paths, ServiceSystem& system, ControlMailbox& mailbox)
        : paths_(std::move(paths)), system_(system), mailbox_(mailbox) {}

    // From the first START_PENDING report to the end of the service.
    ServiceEnd run();

    // Rotates the log and starts the worker; 0 or the first error.
    std::uint32_t start_worker();
    // Writes the stop file, waits for the worker (ending its tree when it has to), stops the database
    // server when its pid file exists; 0, or 1460 when the worker or the database is still active.
    std::uint32_t stop_worker_and_database();
    // Starts a console tool without window or standard handles and waits for it, ending it with 1460
    // once the time-out has passed. A tool that cannot start is passed over.
    void run_tool_and_wait(const Text& application, const Text& command_line, std::uint32_t timeout_ms);
    // Appends the bytes to the service log; failures are ignored.
    void append_log(std::string_view bytes);

    bool has_worker() const { return worker_.has_value(); }
    const ServicePaths& paths() const { return paths_; }

private:
    void report(std::uint32_t state, std::uint32_t win32_exit_code, std::uint32_t wait_hint) {
        system_.set_status(make_status_report(state, win32_exit_code, wait_hint));
    }
    // A missing pid file (2 or 3 on reading its attributes) means the database server is stopped.
    bool database_may_run();

    ServicePaths paths_;
    ServiceSystem& system_;
    ControlMailbox& mailbox_;
    std::optional<Handle> worker_;
};

// Command lines, exactly as the host hands them to CreateProcess.
Text worker_command_line(TextView powershell_path, TextView script_path);
Text taskkill_command_line(TextView taskkill_path, std::uint32_t pid);
Text pg_ctl_command_line(TextView pg_ctl_path, TextView pgdata_folder);

}  // namespace vorn::service
