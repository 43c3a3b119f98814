/*
 * Declares handlers of one common shape: the request, a connection pool and a clock go in, and a
 * response or an error comes out. They keep nothing between calls; what they need arrives through
 * the parameters.
 */
#pragma once
// GET /api/ta/reports/anomalies, /schedules, /daily-matrix, /requests-summary, /daily-trend and
// /employee-timeline: the signed-in caller, the query, the report body (detail_reports.hpp).

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

Result<http::Response> get_anomaly_report(http::Request& req, const db::DbPool& pool, const Clock& clock);
Result<http::Response> get_schedule_report(http::Request& req, const db::DbPool& pool, const Clock& clock);
Result<http::Response> get_daily_matrix_report(http::Request& req, const db::DbPool& pool, const Clock& clock);
Result<http::Response> get_requests_summary_report(http::Request& req, const db::DbPool& pool, const Clock& clock);
Result<http::Response> get_daily_trend_report(http::Request& req, const db::DbPool& pool, const Clock& clock);
// When the query names no user, the timeline is the caller's own.
Result<http::Response> get_employee_timeline(http::Request& req, const db::DbPool& pool, const Clock& clock);

}  // namespace tessaro::ta
