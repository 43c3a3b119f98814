#pragma once
// The period summary figures through the server: 366 days of stored day results for 5,000 employees
// of the large organisation (seeded here), read as the summary of the whole organisation and as its
// CSV file, one caller at a time and four side by side.

#include <string>

#include "core/db/pool.hpp"
#include "driver/options.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// Adds "summary.json" and "summary.csv" (the median time of one answer, in ms, with the answer's
// size), "summary.concurrent" (the median time of four answers asked for together), and the server's
// peak memory over each of them against its idle memory. Every answer must be 200. Returns an error
// text, or "".
std::string measure_period_summary(const Options& o, const db::DbPool& pool, const std::string& large_token,
                                   Report& report);

}  // namespace tessaro::bench
