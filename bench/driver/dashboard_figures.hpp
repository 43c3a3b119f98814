#pragma once
// The dashboard figure through the server: GET /api/ta/dashboard asked for by 20 callers side by side
// for the organisation of 1,000 employees, on the server's default pool.

#include <cstddef>
#include <string>

#include "driver/group.hpp"
#include "driver/options.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// Adds "dashboard.concurrent": the median round's 95th percentile latency in ms, with its 50th (and
// 99th) beside it, against the small daily board. Every answer must be 200. Returns an error text, or "".
std::string measure_dashboards(const Options& o, const std::string& small_token, Report& report);

// The same as a group of figures (after the boards).
FigureGroup dashboard_figures();

}  // namespace tessaro::bench
