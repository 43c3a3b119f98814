#pragma once
// The period summary of the attendance reports for the open interface: the key's whole organisation
// (or one department with its sub-departments when asked), whatever the acting employee could see in
// the console, answered as the console's summary object without an "ok".

#include "open_api/open_routes.hpp"
#include "ta_punches/reports/period_summary.hpp"

namespace tessaro::open_api::attendance {

// GET /api/open/v1/attendance/monthly-report; the summary's refusals under the code "ATTENDANCE_ERROR".
OpenResult<OpenAnswer> get_open_monthly_report(const OpenCall& call, ta::MonthlyReportQuery query);

}  // namespace tessaro::open_api::attendance
