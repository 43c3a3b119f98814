#pragma once
// The detail reports of the console, each a read-only body over the range and scope of
// parse_report_range and a thin route: the anomalies of each day, the planned schedule, the daily
// status matrix and the requests summary (all GET /api/ta/reports/...), plus the daily trend and the
// employee timeline. Any signed-in user may call them; the caller's scope limits what they show.

#include <cstdint>
#include <optional>
#include <string>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/json.hpp"
#include "ta_punches/reports/report_range.hpp"

namespace tessaro::ta {

// Up to 63 dates each; the requests summary up to 367.
Result<Json> get_anomaly_report_body(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                     const ReportViewQuery& query, const Clock& clock);
Result<Json> get_schedule_report_body(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                      const ReportViewQuery& query, const Clock& clock);
Result<Json> get_daily_matrix_report_body(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                          const ReportViewQuery& query, const Clock& clock);
Result<Json> get_requests_summary_report_body(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                              const ReportViewQuery& query, const Clock& clock);
Result<Json> get_daily_trend_report_body(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                         const ReportViewQuery& query, const Clock& clock);

struct EmployeeTimelineQuery {
    std::optional<std::int32_t> user_id;  // the acting user when absent
    std::optional<std::string> from;      // the first of this month when absent or blank
    std::optional<std::string> to;        // today when absent or blank
    TESSARO_FIELDS(EmployeeTimelineQuery, user_id, from, to)
};

Result<Json> get_employee_timeline_body(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                        const EmployeeTimelineQuery& query, const Clock& clock);

// One employee's row of the requests summary.
struct RequestsSummaryRow {
    std::int32_t user_id = 0;
    std::string username, user_name, employee_no, department_name;
    double leave_hours = 0, trip_hours = 0, field_hours = 0, overtime_hours = 0;
    std::int32_t makeup_count = 0, pending_count = 0;
    std::vector<std::pair<std::string, double>> leave_subtypes;  // label to unrounded hours
};
Json requests_summary_row_json(const RequestsSummaryRow& row);

// Minutes of an instant after the local midnight of a date, rounded half away from zero and limited to
// 0..2160; none without an instant or for a date that does not read.
std::optional<std::int32_t> minutes_from_local_midnight(std::optional<std::int64_t> instant, std::string_view date);

}  // namespace tessaro::ta
