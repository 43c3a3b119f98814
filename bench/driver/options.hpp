#pragma once
// What the benchmark command hands to the driver: where the servers and the database are, who signs
// in, and how long and how hard each load runs. Given as --name=value arguments.

#include <map>
#include <optional>
#include <string>

namespace tessaro::bench {

struct Options {
    std::string server;           // base URL of tessaro, e.g. http://127.0.0.1:3281
    int server_pid = 0;           // for its resident memory and processor time
    int postgres_pid = 0;         // the postmaster, for the processor time of the server and its backends
    std::string reference;        // base URL of the fixed-body reference server, with tessaro's thread count
    std::string reference_cores;  // the same server with one thread per core
    std::string database_url;     // tessaro's database, for the statement counts and the punch load
    std::string pg_host, pg_port, pg_user;
    std::string pgbench = "pgbench";
    std::string pgbench_database = "pgbench";
    int pgbench_scale = 50;
    int small_org = 0, large_org = 0;
    int small_employees = 1000, large_employees = 10000;
    std::string admin_password;
    int rounds = 3;
    int seconds = 5;  // of every timed round
    int connections = 64;
    int load_threads = 4;
    int punch_callers = 200;
    int pool_max = 40;  // the server's RUVODEV_DB_MAX_CONNECTIONS, reported with the result
    std::string punch_reference;        // the punch reference script, run by pgbench
    std::string punch_reference_setup;  // and the script that makes its tables
    std::string day_engine_bench;       // the day engine's micro-benchmark program; empty: not measured
    std::string json_path;
    std::string commit;  // of the build measured, reported with the result
};

// Parses --name=value arguments; an unknown name or a missing required value gives the reason.
struct ParsedOptions {
    Options options;
    std::optional<std::string> error;
};
ParsedOptions parse_options(int argc, char** argv);

}  // namespace tessaro::bench
