/*
 * Turns one pgbench run into a reference; a failed run returns its error before the report is
 * touched, so the report gets only completed references.
 */
#include "driver/group.hpp"

namespace tessaro::bench {

std::string BenchContext::add_pgbench_reference(const std::string& key, const std::string& label,
                                                const std::string& script, int clients) {
    auto r = run_pgbench(pgbench, script, clients, options.load_threads, options.seconds, options.rounds);
    if (!r.error.empty()) return r.error;
    report.add_reference(measure_of(key, label, "tx/s", r.summary, false));
    return "";
}

}  // namespace tessaro::bench
