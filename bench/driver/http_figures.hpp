#pragma once
// The HTTP figures: wrk loads against tessaro's routes and against the reference server, with the
// statements each request costs and tessaro's resident memory while they run.

#include <string>

#include "core/db/pool.hpp"
#include "driver/options.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// Adds the references "ref.fixed_body" and "ref.fixed_body_cores" and the figures "http.no_database",
// "http.health" and "http.session"; the peak resident memory of tessaro under these loads goes to `peak_kib`.
// Returns an error text, or "" when every load ran.
std::string measure_http(const Options& o, const db::DbPool& pool, const std::string& token, Report& report,
                         std::size_t& peak_kib);

}  // namespace tessaro::bench
