/*
 * Builds the period summary with the console's own code, serialises it as the console does, and
 * parses that text into the open interface's answer.
 */
#include "open_api/attendance/monthly_report.hpp"

#include <memory>

#include "open_api/attendance/open_values.hpp"
#include "ta_punches/reports/summary_output.hpp"
#include "ta_shifts/department_scope.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::open_api::attendance {

OpenResult<OpenAnswer> get_open_monthly_report(const OpenCall& call, ta::MonthlyReportQuery query) {
    auto summary = ta::build_monthly_summary(call.key.pool, call.key.org_num, ta::DepartmentScope::all(), query,
                                             ta::system_clock());
    // The summary code fails with the shared Failure type, which has to be mapped to an
    // OpenFailure before this function can return it.
    if (!summary) return std::unexpected(attendance_failure(summary.error()));
    // The console's own bytes of the summary, so that both answers stay one shape.
    auto source = ta::monthly_summary_json_source(std::make_shared<const ta::MonthlySummary>(std::move(*summary)));
    // Drains the whole body into memory before parsing, so a large organisation's summary is
    // briefly held as both text and JSON.
    return OpenAnswer{200, Json::parse(ta::drain_body(*source))};
}

}  // namespace tessaro::open_api::attendance
