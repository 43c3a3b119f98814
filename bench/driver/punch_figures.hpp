#pragma once
// The punch figure: punches per second through record_punch from many concurrent callers, each
// punch with its own event id, for the employees of the large organisation, with the statements
// each punch costs and the callers' resident memory.

#include <string>

#include "core/db/pool.hpp"
#include "driver/options.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// Adds "punch.record" against the reference given and reports the callers' process peak memory
// (KiB) in `peak_kib`. Returns an error text, or "".
std::string measure_punches(const Options& o, const db::DbPool& stats_pool, const std::string& reference,
                            Report& report, std::size_t& peak_kib);

}  // namespace tessaro::bench
