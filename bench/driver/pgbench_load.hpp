#pragma once
// The database references: pgbench's select-only and TPC-B-like transactions, or a script of
// reference statements, on the same cluster, in rounds, each round giving transactions per second
// and the average latency.

#include <string>
#include <vector>

#include "driver/stats.hpp"

namespace tessaro::bench {

struct PgbenchTarget {
    std::string program;  // the pgbench binary
    std::string host;
    std::string port;
    std::string user;
    std::string database;
};

struct PgbenchResult {
    Summary
        summary;  // rate: transactions per second; p50_ms: the average latency (pgbench gives no percentiles)
    std::string error;
};

// Creates the pgbench tables at the scale given (server-side data generation).
std::string pgbench_init(const PgbenchTarget& target, int scale);
// `script`: "select-only" (one indexed read per transaction, -S), "tpcb" (the TPC-B-like default
// transaction) or the path of a script file (-f).
PgbenchResult run_pgbench(const PgbenchTarget& target, const std::string& script, int clients, int threads,
                          int seconds, int rounds);

}  // namespace tessaro::bench
