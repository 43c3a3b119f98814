/*
 * Builds the rule in layers: resolve_rule starts from the built-in standard day, adds the group's
 * sign-back and review settings, then lets one source set the window and the rest flag. A roster
 * cell ends the search and keeps the holiday calendar out of the decision; without a cell the
 * group's shift comes next, then the default shift. The helpers overwrite fields of the rule they
 * are given, so later assignments win.
 */
#include "ta_punches/engine/rule_resolver.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {

namespace {

constexpr std::string_view kRestCellName = "排休";
constexpr std::string_view kCustomShiftName = "自定义班";

// The shift's window, tolerances and capture window; the id and the name are the caller's to set.
void take_shift_values(const ShiftDefinition& s, AttendanceRule& r) {
    r.start_minute = s.start_minute;
    r.end_minute = s.end_minute;
    r.crosses_midnight = s.crosses_midnight;
    r.break_minutes = s.break_minutes;
    r.grace_late_minutes = s.grace_late_minutes;
    r.grace_early_minutes = s.grace_early_minutes;
    r.absent_after_minutes = s.absent_after_minutes;
    r.flexible_minutes = s.flexible_minutes;
    r.min_work_minutes = s.min_work_minutes;
    r.require_sign_out = s.require_sign_out;
    r.auto_overtime_after_minutes = s.auto_overtime_after_minutes;
    r.capture_start_minute = s.capture_start_minute;
    r.capture_end_minute = s.capture_end_minute;
}

void take_shift(const ShiftDefinition& s, AttendanceRule& r) {
    take_shift_values(s, r);
    r.shift_id = s.id;
    r.shift_name = s.name;
}

bool is_group_workday(const std::vector<std::int32_t>& workdays, int weekday) {
    if (workdays.empty()) return weekday <= 5;
    return std::find(workdays.begin(), workdays.end(), weekday) != workdays.end();
}

// A custom window on a working day shows in the name, e.g. "早班 (07:30-16:00)" or
// "自定义班 (22:00-+1 06:00)"; otherwise the shift's name as stored.
std::string roster_cell_name(const ShiftDefinition* shift, bool custom_window, const AttendanceRule& r) {
    // A rest day shows the plain shift name even when the cell has a custom window.
    if (!custom_window || r.is_rest_day) return shift ? shift->name : std::string();
    std::string name = shift ? text::trimmed(shift->name) : std::string();
    if (name.empty()) name = kCustomShiftName;
    std::string end = format_minute_of_day(r.end_minute);
    if (r.crosses_midnight) end = "+1 " + end;
    return name + " (" + format_minute_of_day(r.start_minute) + "-" + end + ")";
}

AttendanceRule stored_day_cell_rule(const RuleFacts& f, AttendanceRule rule) {
    const RosterCell& cell = *f.cell;
    // Without a shift row the standard day's values stay. Custom columns then replace single
    // values: a 09:00-18:00 shift with only a custom end of 960 becomes 09:00-16:00.
    if (f.cell_shift) take_shift_values(*f.cell_shift, rule);
    if (cell.custom_start_minute) rule.start_minute = *cell.custom_start_minute;
    if (cell.custom_end_minute) rule.end_minute = *cell.custom_end_minute;
    if (cell.custom_crosses_midnight) rule.crosses_midnight = *cell.custom_crosses_midnight;
    if (cell.custom_flexible_minutes) rule.flexible_minutes = *cell.custom_flexible_minutes;
    rule.rule_source = "schedule";
    rule.shift_id = cell.shift_id;
    rule.is_rest_day = cell.is_rest_day;
    // Built last, because the name reads the final window, midnight flag and rest flag. A custom
    // flexible time or midnight flag alone does not change the name.
    rule.shift_name =
        roster_cell_name(f.cell_shift, cell.custom_start_minute || cell.custom_end_minute, rule);
    return rule;
}

AttendanceRule board_cell_rule(const RuleFacts& f, AttendanceRule rule) {
    const RosterCell& cell = *f.cell;
    rule.rule_source = "schedule";
    rule.is_rest_day = cell.is_rest_day;
    if (f.cell_shift) {
        // Returns before the rest-day name is set, so a named shift keeps its name on a rest day.
        take_shift(*f.cell_shift, rule);
        return rule;
    }
    if (f.default_shift) {
        take_shift(*f.default_shift, rule);
    } else {
        // The standard window stays, but the id is the one the cell holds, possibly none.
        rule.shift_id = cell.shift_id;
    }
    if (cell.is_rest_day) rule.shift_name = kRestCellName;
    return rule;
}

}  // namespace

AttendanceRule resolve_rule(const RuleFacts& f, RosterCellReading reading) {
    AttendanceRule rule;  // the built-in standard day, for an employee in no group
    if (f.group) {
        rule.group_name = f.group->name;
        rule.signback_mode = f.group->require_signback ? f.group->signback_mode : "off";
        rule.absent_review_mode = f.group->absent_review_mode;
    }
    if (f.cell)
        return reading == RosterCellReading::board ? board_cell_rule(f, std::move(rule))
                                                   : stored_day_cell_rule(f, std::move(rule));

    const bool holiday = f.holiday_kind == "holiday";
    const bool workday_override = f.holiday_kind == "workday_override";
    if (f.group && f.group_shift) {
        take_shift(*f.group_shift, rule);
        rule.rule_source = "group";
        // A working-day override beats the group's weekdays, so a Saturday can become a working
        // day. A holiday is a rest day only if the group skips holidays; otherwise a Wednesday
        // holiday stays a working day for a Monday-to-Friday group.
        if (workday_override) rule.is_rest_day = false;
        else if (holiday && f.group->skip_holidays) rule.is_rest_day = true;
        else rule.is_rest_day = !is_group_workday(f.group->workdays, f.weekday);
        return rule;
    }

    // Without a group shift the calendar decides: weekends off, holidays and working-day overrides apply.
    rule.is_rest_day = workday_override ? false : holiday ? true : f.weekday >= 6;
    // The default shift changes neither the rest flag nor the group settings; without one,
    // rule_source stays "fallback".
    if (f.default_shift) {
        take_shift(*f.default_shift, rule);
        rule.rule_source = "default_shift";
    }
    return rule;
}

}  // namespace tessaro::ta
