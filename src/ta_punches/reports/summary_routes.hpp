#pragma once
// GET /api/ta/reports/summary and GET /api/ta/reports/export: the period summary of the caller's
// department scope, as JSON or as the CSV file "attendance-hours-<from>-to-<to>-<trial|official>.csv".
// Any signed-in user; a refusal is answered as JSON by both.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

Result<http::Response> get_monthly_summary(http::Request& req, const db::DbPool& pool, const Clock& clock);
Result<http::Response> export_monthly_summary(http::Request& req, const db::DbPool& pool, const Clock& clock);

}  // namespace tessaro::ta
