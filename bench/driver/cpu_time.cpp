/*
 * Reads processor times from Linux's /proc and shares out what a load spent over its operations.
 * One parser reads a process's stat line; the single-process and the parent-with-children readings
 * both build on it. CpuWatch stores such readings when constructed and subtracts them from new
 * ones in add_facts(), so it has to be created just before the load and asked just after it.
 * Whatever else the watched processes do in between is counted too.
 */
#include "driver/cpu_time.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tessaro::bench {

namespace {

struct ProcStat {
    pid_t parent = 0;
    double cpu_ms = 0;
};

// Fields of /proc/<pid>/stat after the command in parentheses: state, ppid, ..., utime (14th field
// of the line) and stime (15th), in clock ticks.
bool read_stat(pid_t pid, ProcStat& out) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The command may itself contain spaces and parentheses, so only the last ')' marks its end.
    auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    // Skipping ") " makes the state the first field read, which is field 3 of the line; hence the
    // loop starts at 3.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 4) out.parent = static_cast<pid_t>(std::stol(field));
        if (i == 14) utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    // Ticks to milliseconds: at 100 ticks a second, 250 ticks are 2,500 ms.
    out.cpu_ms = static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return true;
}

}  // namespace

double cpu_ms(pid_t pid) {
    ProcStat s;
    return read_stat(pid, s) ? s.cpu_ms : 0;
}

std::map<pid_t, double> cpu_ms_with_children(pid_t parent) {
    std::map<pid_t, double> out;
    std::error_code ec;
    // If /proc cannot be opened, the error code keeps the constructor from throwing and the loop
    // runs zero times.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        // Only all-digit names are processes; the test also keeps std::stol from throwing on names
        // such as "self".
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        ProcStat s;
        auto pid = static_cast<pid_t>(std::stol(name));
        // A process can end between the listing and this read; it is then left out. Grandchildren
        // are not followed.
        if (read_stat(pid, s) && (pid == parent || s.parent == parent)) out[pid] = s.cpu_ms;
    }
    return out;
}

CpuWatch::CpuWatch(pid_t server, pid_t postmaster)
    : server_(server),
      postmaster_(postmaster),
      server_start_(cpu_ms(server)),
      driver_start_(cpu_ms(::getpid())),
      postgres_start_(postmaster > 0 ? cpu_ms_with_children(postmaster) : std::map<pid_t, double>{}) {}

void CpuWatch::add_facts(nlohmann::json& extra, long long operations, const std::string& unit) const {
    // Without operations nothing is added, which also avoids dividing by zero.
    if (operations <= 0) return;
    const auto per = static_cast<double>(operations);
    extra["tessaro_cpu_ms_per_" + unit] = (cpu_ms(server_) - server_start_) / per;
    extra["driver_cpu_ms_per_" + unit] = (cpu_ms(::getpid()) - driver_start_) / per;
    if (postmaster_ <= 0) return;
    double spent = 0;
    for (const auto& [pid, ms] : cpu_ms_with_children(postmaster_)) {
        auto start = postgres_start_.find(pid);
        // A backend without a start value began during the load, so all its time counts. One going
        // from 100 to 160 ms and a new one at 40 ms make 100 ms spent.
        spent += ms - (start == postgres_start_.end() ? 0 : start->second);
    }
    extra["postgres_cpu_ms_per_" + unit] = spent / per;
}

}  // namespace tessaro::bench
