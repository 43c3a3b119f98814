/*
 * Loads what the day-by-day reports need, each read being one statement whose rows are moved into
 * plain structs or hash maps. The column order of each statement must match the type list of its
 * query call and the bindings that unpack it. Dates are passed and compared as YYYY-MM-DD text,
 * which sorts in calendar order. A failed query is returned to the caller in place of a partial
 * result.
 */
#include "ta_punches/reports/report_reads.hpp"

#include <cmath>

namespace tessaro::ta {

namespace {

// The account is active when is_delete is 0 and disable is not 0; a null disable counts as active.
// $6 admits inactive accounts too, but only with a daily record in the range. A null $4 or $5
// switches that filter off, while an empty $5 array matches nobody, and any $5 array leaves out
// accounts whose department is null. Sorting uses the raw d.name, so the placeholder name does not
// affect the order.
constexpr std::string_view kSelectEmployees = R"sql(
SELECT a.id, a.username, coalesce(a.department_id, 0),
       coalesce(nullif(btrim(coalesce(a.real_name, '')), ''), a.username), coalesce(a.user_num, ''),
       coalesce(d.name, '未分配部门'), (a.is_delete <> 0 OR coalesce(a.disable, 1) = 0)
FROM vorn_common.think_admin a
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
WHERE a.org_num = $1::int4
  AND ((a.is_delete = 0 AND coalesce(a.disable, 1) <> 0)
       OR ($6::bool AND EXISTS (SELECT 1 FROM attendance_native.daily_records r
                                WHERE r.org_num = a.org_num AND r.user_id = a.id
                                  AND r.work_date >= $2::text AND r.work_date <= $3::text)))
  AND ($4::int4 IS NULL OR a.id = $4::int4)
  AND ($5::int4[] IS NULL OR a.department_id = ANY ($5::int4[]))
ORDER BY d.name NULLS LAST, a.id
)sql";

constexpr std::string_view kSelectHolidays = R"sql(
SELECT work_date, kind, coalesce(name, '') FROM attendance_native.holidays
WHERE org_num = $1::int4 AND work_date >= $2::text AND work_date <= $3::text
)sql";

// There is no department filter here, so without $4 the rows cover the whole organisation,
// including employees outside the caller's departments.
constexpr std::string_view kSelectRoster = R"sql(
SELECT user_id, work_date, is_rest_day FROM attendance_native.schedules
WHERE org_num = $1::int4 AND work_date >= $2::text AND work_date <= $3::text
  AND ($4::int4 IS NULL OR user_id = $4::int4)
)sql";

// The order by id carries meaning: group selection takes the first match, so it decides which
// group wins when several list the same employee.
constexpr std::string_view kSelectGroups = R"sql(
SELECT user_ids, department_ids, workdays, skip_holidays, default_shift_id
FROM attendance_native.attendance_groups WHERE org_num = $1::int4 AND enabled ORDER BY id
)sql";

}  // namespace

Result<std::vector<ReportEmployee>> read_report_employees(const db::DbPool& pool, std::int32_t org_num,
                                                          const std::string& from, const std::string& to,
                                                          std::optional<std::int32_t> only_user_id,
                                                          const std::optional<std::vector<std::int32_t>>& departments,
                                                          InactiveEmployees inactive) {
    TRY(auto rows, (pool.query<std::int32_t, std::string, std::int32_t, std::string, std::string, std::string, bool>(
                       kSelectEmployees, org_num, from, to, only_user_id, departments,
                       inactive == InactiveEmployees::WithResultsInRange)));
    std::vector<ReportEmployee> out;
    out.reserve(rows.size());
    for (auto& [id, username, department_id, name, number, department, off] : rows)
        out.push_back(ReportEmployee{id, std::move(username), department_id, std::move(name), std::move(number),
                                     std::move(department), off});
    return out;
}

Result<HolidayRows> read_holidays(const db::DbPool& pool, std::int32_t org_num, const std::string& from,
                                  const std::string& to) {
    TRY(auto rows, (pool.query<std::string, std::string, std::string>(kSelectHolidays, org_num, from, to)));
    HolidayRows out;
    for (auto& [date, kind, name] : rows) {
        // The date is copied for the first map and moved into the second; swapping these lines
        // would key the names by a moved-from string.
        out.names.emplace(date, std::move(name));
        out.kinds.emplace(std::move(date), std::move(kind));
    }
    return out;
}

Result<ScheduleRestMap> read_roster_rest(const db::DbPool& pool, std::int32_t org_num, const std::string& from,
                                         const std::string& to, std::optional<std::int32_t> only_user_id) {
    TRY(auto rows, (pool.query<std::int32_t, std::string, bool>(kSelectRoster, org_num, from, to, only_user_id)));
    ScheduleRestMap out;
    out.reserve(rows.size());
    // An employee and date without a roster row gets no entry, which keeps "no row" distinct from
    // a stored false.
    for (auto& [user, date, rest] : rows) out.emplace(EmployeeDateKey{user, std::move(date)}, rest);
    return out;
}

Result<std::vector<ReportGroup>> read_report_groups(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto rows, (pool.query<std::vector<std::int32_t>, std::vector<std::int32_t>, std::vector<std::int32_t>, bool,
                               std::optional<std::int64_t>>(kSelectGroups, org_num)));
    std::vector<ReportGroup> out;
    for (auto& [users, departments, workdays, skip, shift] : rows)
        out.push_back(ReportGroup{std::move(users), std::move(departments), std::move(workdays), skip, shift});
    return out;
}

// Scaling by 10 before rounding keeps one decimal: 75 minutes is 1.25 hours, 12.5 rounds to 13,
// giving 1.3.
double report_hours(std::int64_t minutes) { return std::round(static_cast<double>(minutes) / 60.0 * 10.0) / 10.0; }

}  // namespace tessaro::ta
