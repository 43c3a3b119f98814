#pragma once
// The administrator's recompute of the stored day results of every active employee over one date or
// a range of at most 63 dates, in the request, with counts and the ids of the employees for whom a
// day failed. Employees are read in pages of 500 by id; the employees of a page are recomputed by a
// few workers side by side, each employee's dates in one transaction under their employee-day locks,
// so the results are those of recomputing the days one after another.

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"

namespace tessaro::ta {

struct RecomputeInput {
    std::optional<std::string> work_date;
    std::optional<std::string> from;
    std::optional<std::string> to;
    TESSARO_FIELDS(RecomputeInput, work_date, from, to)
};

// POST /api/ta/daily/recompute.
Result<http::Response> recompute_daily_records(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
