#pragma once
// Processor time spent while a load runs, by tessaro, by the benchmark's own process (where the
// punch callers run) and by the PostgreSQL server with all its backends, so that a figure can say
// where its time went.

#include <map>
#include <string>

#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace tessaro::bench {

// User and system time of the process, in ms (0 when it cannot be read).
double cpu_ms(pid_t pid);
// The same of the process and of every process whose parent it is, each by its id.
std::map<pid_t, double> cpu_ms_with_children(pid_t parent);

// Takes the three processes' times at construction; add_facts() adds what they spent since, per
// operation: "tessaro_cpu_ms_per_<unit>", "driver_cpu_ms_per_<unit>", "postgres_cpu_ms_per_<unit>".
// Backends are counted each from its own start value, so that one ending in between (the time it
// spent is lost with it) does not take time off the others.
class CpuWatch {
public:
    CpuWatch(pid_t server, pid_t postmaster);
    void add_facts(nlohmann::json& extra, long long operations, const std::string& unit) const;

private:
    pid_t server_, postmaster_;
    double server_start_, driver_start_;
    std::map<pid_t, double> postgres_start_;
};

}  // namespace tessaro::bench
