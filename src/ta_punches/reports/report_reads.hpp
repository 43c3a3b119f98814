#pragma once
// The reads the day-by-day reports share, one statement each for the whole range: the employees in
// scope, the holidays, the roster's rest marks and the enabled attendance groups.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "ta_punches/reports/report_calendar.hpp"

namespace tessaro::ta {

struct ReportEmployee {
    std::int32_t user_id = 0;
    std::string username;
    std::int32_t department_id = 0;  // 0: none
    std::string user_name;           // trimmed real name, else the login name
    std::string employee_no;
    std::string department_name;     // "未分配部门" without a department row
    bool inactive = false;           // deleted or disabled
};

enum class InactiveEmployees { LeftOut, WithResultsInRange };

// Ordered by department name (none last), then id. Inactive accounts are left out, or listed only when
// they have a stored day result from `from` to `to`.
Result<std::vector<ReportEmployee>> read_report_employees(const db::DbPool& pool, std::int32_t org_num,
                                                          const std::string& from, const std::string& to,
                                                          std::optional<std::int32_t> only_user_id,
                                                          const std::optional<std::vector<std::int32_t>>& departments,
                                                          InactiveEmployees inactive);

struct HolidayRows {
    HolidayKindMap kinds;
    std::unordered_map<std::string, std::string> names;
};
Result<HolidayRows> read_holidays(const db::DbPool& pool, std::int32_t org_num, const std::string& from,
                                  const std::string& to);

// Every employee's roster rest marks of the range, or one employee's.
Result<ScheduleRestMap> read_roster_rest(const db::DbPool& pool, std::int32_t org_num, const std::string& from,
                                         const std::string& to, std::optional<std::int32_t> only_user_id = {});

// Enabled, in ascending id, with their default shift.
Result<std::vector<ReportGroup>> read_report_groups(const db::DbPool& pool, std::int32_t org_num);

// Minutes in hours with one decimal, halves away from zero.
double report_hours(std::int64_t minutes);

}  // namespace tessaro::ta
