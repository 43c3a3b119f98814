#pragma once
// One Wine prefix for the run of the Wine tests: booted once, with a persistent wineserver, the two
// programs installed as an installation lays them out ("C:\Program Files\VORN Time"), the service
// registered, and stand-ins where the programs look for PowerShell, pg_ctl and taskkill. An X server
// of its own (Xvfb) carries the windows and the notification area.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::testing {

struct RunResult {
    int status = -1;  // the Unix exit status, -1 after a time-out
    std::string out;
};

// Runs a program with arguments (no shell) and the prefix's environment, capturing standard output.
RunResult run_program(const std::vector<std::string>& argv, std::chrono::seconds timeout = std::chrono::seconds(120));

class WinePrefix {
public:
    static WinePrefix& get();

    // Boots the prefix and installs the programs; false (with the reason) when Wine cannot run here.
    bool set_up();
    void tear_down();
    bool available() const { return available_; }
    const std::string& why_unavailable() const { return reason_; }
    bool has_display() const { return !display_.empty(); }

    // The Unix path of a path under C:\ ("Program Files/VORN Time/run.ps1").
    std::string drive_c(const std::string& relative) const;
    std::string data_folder() const { return drive_c("ProgramData/VORN-Time"); }
    std::string program_folder() const { return drive_c("Program Files/VORN Time"); }

    // wine <args...>
    RunResult wine(const std::vector<std::string>& args, std::chrono::seconds timeout = std::chrono::seconds(120));
    // The probe tool's lines.
    std::vector<std::string> tool(const std::vector<std::string>& args,
                                  std::chrono::seconds timeout = std::chrono::seconds(120));
    // VORNTimeHelper.exe with the words as its command line, through the probe for the full exit code.
    std::optional<std::uint32_t> helper(const std::vector<std::string>& words,
                                        std::chrono::seconds timeout = std::chrono::seconds(150));
    // Starts a Windows program without waiting; the pid of the wine process.
    int spawn(const std::vector<std::string>& args);

    struct ServiceState {
        std::uint32_t state = 0, exit_code = 0, start_type = 0;
    };
    std::optional<ServiceState> query_service();
    bool wait_service_state(std::uint32_t state, std::chrono::milliseconds timeout);
    // Brings the service to a stopped state with the worker stand-in in the given mode and a fresh
    // data folder (records, stop file and pid file gone; the log kept unless asked otherwise).
    void reset_service(const std::string& worker_mode, bool pid_file, bool clear_log = true);
    void register_service(const std::string& binary_path);
    // Ends every Windows process of the prefix and starts a fresh persistent server: Wine's service
    // manager does not notice a service process that ends without a stopped report, and keeps
    // showing its last report until it starts again.
    void restart_wine();
    bool process_running(const std::string& exe);
    void delete_service();

    // The stand-ins' record lines ("powershell", "pg_ctl", "taskkill").
    std::vector<std::string> records(const std::string& tool) const;
    void clear_records();
    std::string read_file(const std::string& unix_path) const;

    static constexpr const char* kHelper = "C:\\Program Files\\VORN Time\\VORNTimeHelper.exe";
    static constexpr const char* kServiceBinary = "\"C:\\Program Files\\VORN Time\\VORNTimeService.exe\"";

private:
    bool boot();
    bool install();
    bool start_display();
    // A process of its own that ends Wine's processes and the X server should this test program die
    // without its tear-down (a sanitizer abort, a time-out).
    void start_watchdog();

    bool available_ = false;
    std::string reason_;
    std::string dir_;
    std::string prefix_;
    std::string display_;
    int xvfb_pid_ = -1;
    int watchdog_pid_ = -1;
};

// Wine's processes see the prefix through these variables; the tests set them once for the process.
void set_wine_environment(const std::string& prefix, const std::string& display);

}  // namespace vorn::testing
