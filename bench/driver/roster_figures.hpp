#pragma once
// The roster figures through the server: many roster grids at once over the current month.

#include <cstddef>
#include <string>

#include "driver/options.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// Adds "roster.grids": 20 GET /api/ta/schedules side by side over the current month of the small
// organisation, 500 employees each (its two pages of 1,000 employees, half the callers each), in ms
// per grid with the grids per second; every grid must answer 200 on the server's pool. And
// "memory.roster", tessaro's peak memory meanwhile. Returns an error text, or "".
std::string measure_roster_grids(const Options& o, const std::string& small_token, Report& report);

}  // namespace tessaro::bench
