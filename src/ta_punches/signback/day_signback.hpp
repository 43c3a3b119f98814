#pragma once
// An employee's confirmation or dispute of one stored day result (or a manager's, for an employee in
// scope): who signed, when, with which note, against which result version, sealed; with an audit row
// and the "attendance.signback" event. Only the result version that is still current can be signed:
// a day recomputed since it was read answers 409, and a recompute waits for a sign-back in progress
// (both take the employee-day lock).

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::ta {

// POST /api/ta/daily/{id}/sign-back.
Result<http::Response> sign_back_daily_record(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
