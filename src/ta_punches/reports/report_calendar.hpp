#pragma once
// The calendar every day-by-day report walks: the days of a range with their ISO weekday, the
// attendance group that governs an employee, and whether one day is a rest day for an employee by the
// roster, the organisation's holidays and that group. Pure: the reports load the inputs once per
// request and call these once per employee and day.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

struct ReportDay {
    std::string date;  // "YYYY-MM-DD"
    std::uint32_t weekday = 1;  // 1 Monday .. 7 Sunday
};

// An enabled attendance group as the reports read it, in ascending id.
struct ReportGroup {
    std::vector<std::int32_t> user_ids;
    std::vector<std::int32_t> department_ids;
    std::vector<std::int32_t> workdays;
    bool skip_holidays = true;
    std::optional<std::int64_t> default_shift_id;
};

struct EmployeeDateKey {
    std::int32_t user_id = 0;
    std::string date;
    bool operator==(const EmployeeDateKey&) const = default;
};

struct EmployeeDateHash {
    std::size_t operator()(const EmployeeDateKey& k) const noexcept {
        return std::hash<std::string>{}(k.date) * 31u + std::hash<std::int32_t>{}(k.user_id);
    }
};

// (employee, date) to the roster row's is_rest_day; only existing rows are entries.
using ScheduleRestMap = std::unordered_map<EmployeeDateKey, bool, EmployeeDateHash>;
// date to the holiday row's kind.
using HolidayKindMap = std::unordered_map<std::string, std::string>;

// Every date from `from` to `to`, both included; empty when `from` is after `to`.
std::vector<ReportDay> list_report_days(LocalDate from, LocalDate to);

// The first group listing the employee, else the first listing the employee's own department (above
// 0), else the first listing nobody; none otherwise.
const ReportGroup* select_report_group(const std::vector<ReportGroup>& groups, std::int32_t user_id,
                                       std::int32_t department_id);

// A roster row decides alone; otherwise the group's workdays (Monday to Friday without a group or with
// an empty list), a "holiday" resting without a group or with a group that skips holidays, and a
// "workday_override" always working. Kinds are compared as whole, case-sensitive texts.
bool resolve_rest_day(std::int32_t user_id, const std::string& date, std::uint32_t weekday,
                      const ScheduleRestMap& schedules, const HolidayKindMap& holidays, const ReportGroup* group);

// The same with the employee's own roster row (or none) already looked up.
bool resolve_rest_day_with(std::optional<bool> roster_rest, std::string_view holiday_kind, std::uint32_t weekday,
                           const ReportGroup* group);

}  // namespace tessaro::ta
