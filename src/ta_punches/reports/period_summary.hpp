#pragma once
// The period summary: for every employee a scope allows, the planned workdays of a range (up to 367
// dates) against the stored day results, with what those results say, and from the same tallies one
// row per department and the overview totals. Read only. The console answers it as JSON or as a CSV
// file; the open interface's monthly report builds the same summary with the scope All and gives it
// its own answer shape.
//
// The day results and roster rows are read a few days at a time, so a summary holds its employees'
// tallies and one page of rows at a time, never the whole range's rows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/json.hpp"
#include "ta_shifts/department_scope.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

struct MonthlyReportQuery {
    std::optional<std::int32_t> department_id;  // with its active sub-departments; 0 or less: none
    std::optional<std::string> from;            // first day; the first of this month when absent or blank
    std::optional<std::string> to;              // last day; today when absent or blank
    TESSARO_FIELDS(MonthlyReportQuery, department_id, from, to)
};

struct EmployeePeriodCounters {
    std::int32_t expected = 0, settled = 0, uncomputed = 0, recorded = 0, normal = 0, abnormal = 0;
    std::int32_t late_days = 0, late_minutes = 0, early_days = 0, early_minutes = 0;
    std::int32_t missing = 0, absent = 0, leave = 0, trip = 0, field = 0, rest_overtime = 0, signed_back = 0;
    std::int64_t work_minutes = 0, overtime_minutes = 0;
    std::int32_t away_count = 0, away_minutes = 0, away_abnormal_count = 0;
    std::int32_t worked() const { return normal + abnormal + missing; }
};

struct SummaryEmployee {
    std::int32_t user_id = 0;
    std::string username, user_name, employee_no, department_name;
    std::int32_t department_id = 0;
    bool inactive = false;
    bool full_attendance = false;
    EmployeePeriodCounters counters;
};

struct DepartmentPeriodBucket {
    std::int32_t department_id = 0;
    std::string department;
    std::int32_t employees = 0, inactive_employees = 0, full_attendance_count = 0;
    EmployeePeriodCounters sums;
};

struct DepartmentOption {
    std::int32_t id = 0;
    std::string name;
};

struct MonthlySummary {
    std::string from, to;
    bool is_trial = false;
    std::vector<DepartmentOption> department_options;
    std::vector<SummaryEmployee> items;               // in the order of the employee read
    std::vector<DepartmentPeriodBucket> departments;  // sorted: with settled days, more people, name
    DepartmentPeriodBucket overview;                  // the sums over every listed employee
};

// Refusals: 400 "起始日期格式无效，请使用 YYYY-MM-DD", "截止日期格式无效，请使用 YYYY-MM-DD",
// "起始日期不能晚于截止日期", "单次报表查询跨度不能超过 366 天"; the failures of the subtree read;
// 500 "数据操作失败".
Result<MonthlySummary> build_monthly_summary(const db::DbPool& pool, std::int32_t org_num,
                                             const DepartmentScope& scope, const MonthlyReportQuery& query,
                                             const Clock& clock);

// The console's objects, each written with its keys in ascending byte order.
Json summary_employee_json(const SummaryEmployee& e);
Json monthly_summary_row_json(const DepartmentPeriodBucket& b);
Json summary_overview_json(const DepartmentPeriodBucket& totals, std::size_t employees);

// Whether department row `a` sorts before `b`: with settled days first, then more employees, then the
// name in byte order.
bool compare_department_summary_rows(const DepartmentPeriodBucket& a, const DepartmentPeriodBucket& b);

}  // namespace tessaro::ta
