#pragma once
// The attendance figures through the server: the live daily board of today for the small and the
// large organisation, and the bulk recompute of a day of every employee.

#include <string>

#include "driver/options.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// Today's local date (UTC+8), "YYYY-MM-DD".
std::string local_today();

// Adds "board.small" and "board.large" (the large one against the small one scaled by the number of
// employees); tessaro's peak memory while the large boards ran goes to `peak_kib`. Returns an error
// text, or "".
std::string measure_boards(const Options& o, const std::string& small_token, const std::string& large_token,
                           Report& report, std::size_t& peak_kib);

// Adds "recompute.large": employee-days per second of POST /api/ta/daily/recompute over today in
// the large organisation, against the reference given; tessaro's peak memory meanwhile goes to
// `peak_kib`. Returns an error text, or "".
std::string measure_recompute(const Options& o, const std::string& large_token, const std::string& reference,
                              Report& report, std::size_t& peak_kib);

}  // namespace tessaro::bench
