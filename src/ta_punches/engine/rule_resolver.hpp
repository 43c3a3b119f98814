#pragma once
// Rule resolution: the effective attendance rule of one employee for one work date, decided from the
// facts its loaders found. The shift window comes from the employee's roster cell, else the governing
// attendance group's default shift, else the organisation's default shift, else the built-in standard
// day; the rest-day flag from the roster cell, the holiday calendar and the group's weekdays; the
// sign-back and absence-review settings from the governing group. Pure: the single-employee loader
// (one statement per rule) and the daily board (tables read once per board) both feed it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ta_punches/engine/records.hpp"
#include "ta_punches/engine/standard_shift.hpp"

namespace tessaro::ta {

// A stored shift as the rule takes it over. A default-constructed one has the standard day's values.
struct ShiftDefinition {
    std::int64_t id = 0;
    std::string name{StandardDayShift::name};
    std::int32_t start_minute = StandardDayShift::start_minute;
    std::int32_t end_minute = StandardDayShift::end_minute;
    bool crosses_midnight = StandardDayShift::crosses_midnight;
    std::int32_t break_minutes = StandardDayShift::break_minutes;
    std::int32_t grace_late_minutes = StandardDayShift::grace_late_minutes;
    std::int32_t grace_early_minutes = StandardDayShift::grace_early_minutes;
    std::int32_t absent_after_minutes = StandardDayShift::absent_after_minutes;
    std::int32_t flexible_minutes = StandardDayShift::flexible_minutes;
    std::int32_t min_work_minutes = StandardDayShift::min_work_minutes;
    bool require_sign_out = StandardDayShift::require_sign_out;
    std::int32_t auto_overtime_after_minutes = StandardDayShift::auto_overtime_after_minutes;
    std::optional<std::int32_t> capture_start_minute;
    std::optional<std::int32_t> capture_end_minute;
};

// The settings of the attendance group that governs the employee.
struct RuleGroup {
    std::string name;
    std::vector<std::int32_t> workdays;  // ISO weekdays; empty: Monday to Friday
    bool skip_holidays = true;
    bool require_signback = false;
    std::string signback_mode;
    std::string absent_review_mode;
};

// The employee's roster cell of the date; a custom column that is absent keeps the shift's value.
struct RosterCell {
    std::optional<std::int64_t> shift_id;
    bool is_rest_day = false;
    std::optional<std::int32_t> custom_start_minute;
    std::optional<std::int32_t> custom_end_minute;
    std::optional<bool> custom_crosses_midnight;
    std::optional<std::int32_t> custom_flexible_minutes;
};

// What a loader found; a null pointer is a fact without a row.
struct RuleFacts {
    const RuleGroup* group = nullptr;              // the governing group
    const ShiftDefinition* group_shift = nullptr;  // its default shift, only while that shift is enabled
    const RosterCell* cell = nullptr;              // the date's roster cell
    const ShiftDefinition* cell_shift = nullptr;   // the shift the cell names, enabled or not
    const ShiftDefinition* default_shift = nullptr;  // the organisation's: marked default, else the first enabled
    std::optional<std::string_view> holiday_kind;  // "holiday" or "workday_override"
    int weekday = 1;                               // ISO weekday of the date, 1 = Monday
};

// How a roster cell is read. The two readings differ in exactly two ways:
// - `stored_day` (the recompute, the punch intake): a cell's custom window applies and shows in the
//   shift name ("早班 (07:30-16:00)"); a cell without a shift keeps the standard day's values under an
//   empty name.
// - `board` (the live daily board): a cell's custom window is not applied; a cell without a shift
//   takes the organisation's default shift, else the standard day, named "排休" on a rest day.
enum class RosterCellReading { stored_day, board };

AttendanceRule resolve_rule(const RuleFacts& facts, RosterCellReading reading);

}  // namespace tessaro::ta
