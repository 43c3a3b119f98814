#pragma once
// The roster figures through the server: many roster grids at once over the current month.

#include <cstddef>
#include <string>

#include "driver/options.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// Adds "roster.grids": 20 callers side by side, each reading the roster grid of the whole small
// organisation (1,000 employees) over the current month through GET /api/ta/schedules, page after
// page of 500, in ms per whole grid with the grids per second; every page must answer 200 on the
// server's pool. And
// "memory.roster", tessaro's peak memory meanwhile. Returns an error text, or "".
std::string measure_roster_grids(const Options& o, const std::string& small_token, Report& report);

}  // namespace tessaro::bench
