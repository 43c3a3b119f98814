#pragma once
// The roster's bulk tools through the server: one batch fill of the largest batch there may be, and
// one import of the most rows there may be, each with tessaro's peak memory meanwhile.

#include <string>

#include "core/db/pool.hpp"
#include "driver/options.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// Adds "roster.batch": POST /api/ta/schedules/batch over 5,000 employees of the large organisation by
// 63 days (315,000 cells, written with their undo snapshot; the rounds alternate shift and rest days,
// so every round writes every cell), in ms per batch; "roster.import": POST /api/ta/schedules/import
// of 30,000 rows (5,000 employees by 6 days, by employee number, alternating time ranges and rest
// days), in ms per import; and "memory.roster_bulk", tessaro's peak memory over both. The windows lie
// a year ahead, so that no stored day result is evaluated again. Returns an error text, or "".
std::string measure_roster_bulk(const Options& o, const db::DbPool& pool, const std::string& large_token,
                                Report& report);

}  // namespace tessaro::bench
