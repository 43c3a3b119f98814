/*
 * Runs pgbench as an outside program and reads its figures from the text it prints. pgbench_init
 * fills the tables, and run_pgbench starts one process per round and summarises the rounds. A
 * failure comes back as a text with pgbench's output in it.
 */
#include "driver/pgbench_load.hpp"

#include <algorithm>
#include <cstdlib>

#include "driver/process.hpp"

namespace tessaro::bench {

namespace {

std::vector<std::string> base_args(const PgbenchTarget& t) {
    return {t.program, "-h", t.host, "-p", t.port, "-U", t.user};
}

// The number after "<key> = " in pgbench's report, or a negative value.
double reported(const std::string& output, const std::string& key) {
    // For "tps = 812.5 (" the offset of key length plus 3 lands on the 8, and strtod stops at the
    // space.
    auto at = output.find(key + " = ");
    if (at == std::string::npos) return -1;
    return std::strtod(output.c_str() + at + key.size() + 3, nullptr);
}

}  // namespace

std::string pgbench_init(const PgbenchTarget& target, int scale) {
    auto argv = base_args(target);
    // The letters after -I are steps run in that order: drop the old tables, create them, generate
    // rows in the server, vacuum, add primary keys.
    for (std::string a : {"-i", "-q", "-I", "dtGvp", "-s"}) argv.push_back(a);
    argv.push_back(std::to_string(scale));
    argv.push_back(target.database);
    auto run = run_program(argv);
    return run.status == 0 ? "" : "pgbench -i failed: " + run.output;
}

PgbenchResult run_pgbench(const PgbenchTarget& target, const std::string& script, int clients, int threads,
                          int seconds, int rounds) {
    PgbenchResult result;
    std::vector<Round> done;
    for (int i = 0; i < rounds; ++i) {
        auto argv = base_args(target);
        // "tpcb" adds no argument, because it is what pgbench runs by default.
        if (script == "select-only") {
            argv.push_back("-S");
        } else if (script != "tpcb") {
            argv.push_back("-f");
            argv.push_back(script);
        }
        // -n skips the vacuum of pgbench's own tables. The threads are capped at the clients, so 1
        // client with 4 threads runs as -j 1.
        for (const std::string& a : std::vector<std::string>{"-n", "-c", std::to_string(clients), "-j",
                                                             std::to_string(std::min(threads, clients)), "-T",
                                                             std::to_string(seconds), target.database})
            argv.push_back(a);
        auto run = run_program(argv);
        double tps = reported(run.output, "tps");
        // A report without a tps figure gives -1 and so fails even when the exit status is 0.
        if (run.status != 0 || tps <= 0) {
            result.error = "pgbench failed: " + run.output;
            return result;
        }
        double latency = reported(run.output, "latency average");
        done.push_back({tps, latency, 0});
    }
    result.summary = summarise(std::move(done));
    return result;
}

}  // namespace tessaro::bench
