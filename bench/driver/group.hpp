#pragma once
// A group of figures: one kind of load on tessaro, measured beside its references in the same run.
// main.cpp lists the groups in the order they run (one line each); a group adds its references and
// figures to the report, and the peak memory of its loads to the memory figures.

#include <cstddef>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "driver/options.hpp"
#include "driver/pgbench_load.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// What every group may use: the settings, tessaro's database (for the statement counts), the two
// administrators' sessions, pgbench on the same cluster, and the report.
struct BenchContext {
    const Options& options;
    const db::DbPool& stats_pool;
    std::string small_token;  // the administrator of the organisation of small_employees
    std::string large_token;
    PgbenchTarget pgbench;
    Report& report;

    // A peak resident memory, in KiB, reported among the memory figures at the end (against
    // tessaro's idle memory).
    struct Peak {
        std::string key, label;
        std::size_t kib;
    };
    std::vector<Peak> peaks;
    void add_peak(std::string key, std::string label, std::size_t kib) {
        peaks.push_back({std::move(key), std::move(label), kib});
    }

    // A pgbench reference in rounds of the run's length: `script` is "select-only", "tpcb" or the
    // path of a script file. Adds it to the report; returns an error text, or "".
    std::string add_pgbench_reference(const std::string& key, const std::string& label, const std::string& script,
                                      int clients);
};

struct FigureGroup {
    const char* name;
    // Measures the group; returns why it could not (its figures are then left out), or "".
    std::string (*measure)(BenchContext&);
};

}  // namespace tessaro::bench
