/*
 * Works out the attendance rule of one employee for one date by asking for the facts in turn, each
 * with its own query. A roster cell for the date decides alone; without one the group's enabled
 * default shift applies with the group's workdays; without that the calendar and the
 * organisation's default shift decide, and the built-in standard day is the last resort. The
 * group's name and its sign-back and absence modes enter the rule before that choice, so they hold
 * whichever shift wins. A query that fails ends the work with its error.
 */
#include "ta_punches/rule_resolution.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/text.hpp"
#include "ta_punches/local_clock.hpp"

namespace tessaro::ta {

namespace {

// Takes the employee first and the organisation second, the reverse of the other queries. A null
// department and a missing row both end as 0, the first through COALESCE and the second through
// value_or in the caller, and 0 matches no group because kSelectGroup asks for a department above
// 0.
constexpr std::string_view kSelectDepartment = R"sql(
SELECT COALESCE(department_id, 0) FROM vorn_common.think_admin WHERE id = $1::int4 AND org_num = $2::int4
)sql";

// The group that names the employee beats one that names the department, which beats one that names
// nobody (a group for everybody); then the smallest id. Only the employee's own department counts.
constexpr std::string_view kSelectGroup = R"sql(
SELECT g.name, g.workdays, g.skip_holidays, g.require_signback, g.signback_mode, g.absent_review_mode,
       s.id, s.name, s.start_minute, s.end_minute, s.crosses_midnight, s.break_minutes, s.grace_late_minutes,
       s.grace_early_minutes, s.absent_after_minutes, s.flexible_minutes, s.min_work_minutes, s.require_sign_out,
       s.auto_overtime_after_minutes, s.capture_start_minute, s.capture_end_minute
FROM attendance_native.attendance_groups g
LEFT JOIN attendance_native.shifts s ON s.id = g.default_shift_id AND s.enabled
WHERE g.org_num = $1::int4 AND g.enabled
  AND ($2::int4 = ANY (g.user_ids)
       OR ($3::int4 > 0 AND $3::int4 = ANY (g.department_ids))
       OR (cardinality(g.user_ids) = 0 AND cardinality(g.department_ids) = 0))
ORDER BY ($2::int4 = ANY (g.user_ids)) DESC,
         ($3::int4 > 0 AND $3::int4 = ANY (g.department_ids)) DESC,
         g.id
LIMIT 1
)sql";

// A roster cell takes its shift whether or not the shift is still enabled.
constexpr std::string_view kSelectRosterCell = R"sql(
SELECT c.shift_id, c.is_rest_day, c.custom_start_minute, c.custom_end_minute, c.custom_crosses_midnight,
       c.custom_flexible_minutes,
       s.name, s.start_minute, s.end_minute, s.crosses_midnight, s.break_minutes, s.grace_late_minutes,
       s.grace_early_minutes, s.absent_after_minutes, s.flexible_minutes, s.min_work_minutes, s.require_sign_out,
       s.auto_overtime_after_minutes, s.capture_start_minute, s.capture_end_minute
FROM attendance_native.schedules c
LEFT JOIN attendance_native.shifts s ON s.id = c.shift_id
WHERE c.org_num = $1::int4 AND c.user_id = $2::int4 AND c.work_date = $3
)sql";

// Only the kinds "holiday" and "workday_override" change the outcome; another text acts like a
// date without a row.
constexpr std::string_view kSelectHolidayKind = R"sql(
SELECT kind FROM attendance_native.holidays WHERE org_num = $1::int4 AND work_date = $2
)sql";

// A disabled shift is passed over even when it is marked default.
constexpr std::string_view kSelectDefaultShift = R"sql(
SELECT id, name, start_minute, end_minute, crosses_midnight, break_minutes, grace_late_minutes,
       grace_early_minutes, absent_after_minutes, flexible_minutes, min_work_minutes, require_sign_out,
       auto_overtime_after_minutes, capture_start_minute, capture_end_minute
FROM attendance_native.shifts
WHERE org_num = $1::int4 AND enabled
ORDER BY is_default DESC, id
LIMIT 1
)sql";

using OptInt = std::optional<std::int32_t>;
using OptBool = std::optional<bool>;

// The shift columns as a left join gives them (all absent without a shift), in the order
// name, start, end, crosses, break, grace late, grace early, absent after, flexible, min work,
// require sign-out, auto overtime, capture start, capture end.
using ShiftColumns = std::tuple<std::optional<std::string>, OptInt, OptInt, OptBool, OptInt, OptInt, OptInt, OptInt,
                                OptInt, OptInt, OptBool, OptInt, OptInt, OptInt>;

// Takes the shift's values into the rule, each falling back to the built-in standard day's.
void apply_shift(const ShiftColumns& s, AttendanceRule& r) {
    // The fallbacks come from a fresh rule and not from r, so the result depends on the shift
    // columns alone. The shift's name, its id, the rest-day flag and the group's fields are left
    // to the caller.
    const AttendanceRule standard;
    r.start_minute = std::get<1>(s).value_or(standard.start_minute);
    r.end_minute = std::get<2>(s).value_or(standard.end_minute);
    r.crosses_midnight = std::get<3>(s).value_or(standard.crosses_midnight);
    r.break_minutes = std::get<4>(s).value_or(standard.break_minutes);
    r.grace_late_minutes = std::get<5>(s).value_or(standard.grace_late_minutes);
    r.grace_early_minutes = std::get<6>(s).value_or(standard.grace_early_minutes);
    r.absent_after_minutes = std::get<7>(s).value_or(standard.absent_after_minutes);
    r.flexible_minutes = std::get<8>(s).value_or(standard.flexible_minutes);
    r.min_work_minutes = std::get<9>(s).value_or(standard.min_work_minutes);
    r.require_sign_out = std::get<10>(s).value_or(standard.require_sign_out);
    r.auto_overtime_after_minutes = std::get<11>(s).value_or(standard.auto_overtime_after_minutes);
    // The two capture bounds have no standard value: a missing bound stays missing.
    r.capture_start_minute = std::get<12>(s);
    r.capture_end_minute = std::get<13>(s);
}

// Holds the part of the group that is needed later to tell workdays from rest days; the name and
// modes go straight into the rule.
struct GroupFacts {
    std::vector<std::int32_t> workdays;
    bool skip_holidays = true;
};

// Weekdays run from 1 for Monday to 7 for Sunday. An empty list means Monday to Friday, not a week
// without work: Saturday (6) is off with an empty list and a workday with {1,2,3,4,5,6}.
bool is_group_workday(const std::vector<std::int32_t>& workdays, int weekday) {
    if (workdays.empty()) return weekday <= 5;
    return std::find(workdays.begin(), workdays.end(), weekday) != workdays.end();
}

// A custom window on a working day shows in the name, e.g. "早班 (07:30-16:00)" or
// "自定义班 (22:00-+1 06:00)"; otherwise the shift's name as stored.
std::string roster_cell_name(const std::optional<std::string>& shift_name, bool custom_window, const AttendanceRule& r) {
    // The times are read from r, so the custom values must already be in it. One custom bound is
    // enough: a shift from 480 to 960 with a custom start of 450 shows 07:30-16:00.
    if (!custom_window || r.is_rest_day) return shift_name.value_or("");
    std::string name = shift_name ? text::trimmed(*shift_name) : std::string();
    // A stored name made of blanks only is treated like a cell without a shift.
    if (name.empty()) name = "自定义班";
    std::string end = format_minute_of_day(r.end_minute);
    // The mark follows the crossing flag and not a comparison of the two times.
    if (r.crosses_midnight) end = "+1 " + end;
    return name + " (" + format_minute_of_day(r.start_minute) + "-" + end + ")";
}

}  // namespace

// No transaction spans the queries, so an edit made between two of them may show in one and not in
// the other.
Result<AttendanceRule> resolve_attendance_rule(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id,
                                               std::string_view work_date) {
    AttendanceRule rule;  // the built-in standard day, for an employee in no group

    TRY(auto department, pool.query_opt<std::int32_t>(kSelectDepartment, user_id, org_num));
    std::int32_t department_id = department.value_or(0);

    // The types match the select list by position: 0 to 5 are the group, 6 is the shift id and 7
    // to 20 are the shift in ShiftColumns order. The shift part is optional because the left join
    // leaves it null when the group has no enabled default shift. A column added to the query has
    // to be added here and in the indexes below.
    TRY(auto group_row,
        (pool.query_opt<std::string, std::vector<std::int32_t>, bool, bool, std::string, std::string,
                        std::optional<std::int64_t>, std::optional<std::string>, OptInt, OptInt, OptBool, OptInt,
                        OptInt, OptInt, OptInt, OptInt, OptInt, OptBool, OptInt, OptInt, OptInt>(
            kSelectGroup, org_num, user_id, department_id)));
    std::optional<GroupFacts> group;
    std::optional<std::int64_t> group_shift_id;
    ShiftColumns group_shift;
    if (group_row) {
        auto& g = *group_row;
        rule.group_name = std::get<0>(g);
        // The stored mode counts only while the group requires sign-back; otherwise the rule says
        // "off".
        rule.signback_mode = std::get<3>(g) ? std::get<4>(g) : "off";
        rule.absent_review_mode = std::get<5>(g);
        group = GroupFacts{std::get<1>(g), std::get<2>(g)};
        group_shift_id = std::get<6>(g);
        group_shift = ShiftColumns{std::get<7>(g),  std::get<8>(g),  std::get<9>(g),  std::get<10>(g), std::get<11>(g),
                                   std::get<12>(g), std::get<13>(g), std::get<14>(g), std::get<15>(g), std::get<16>(g),
                                   std::get<17>(g), std::get<18>(g), std::get<19>(g), std::get<20>(g)};
    }

    TRY(auto cell, (pool.query_opt<std::optional<std::int64_t>, bool, OptInt, OptInt, OptBool, OptInt,
                                   std::optional<std::string>, OptInt, OptInt, OptBool, OptInt, OptInt, OptInt, OptInt,
                                   OptInt, OptInt, OptBool, OptInt, OptInt, OptInt>(kSelectRosterCell, org_num,
                                                                                    user_id, work_date)));
    // A cell ends the search before the holiday is read, so a holiday does not turn a rostered
    // working day into a rest day.
    if (cell) {
        auto& c = *cell;
        const auto& [shift_id, rest, custom_start, custom_end, custom_crosses, custom_flexible] =
            std::tie(std::get<0>(c), std::get<1>(c), std::get<2>(c), std::get<3>(c), std::get<4>(c), std::get<5>(c));
        ShiftColumns shift{std::get<6>(c),  std::get<7>(c),  std::get<8>(c),  std::get<9>(c),  std::get<10>(c),
                           std::get<11>(c), std::get<12>(c), std::get<13>(c), std::get<14>(c), std::get<15>(c),
                           std::get<16>(c), std::get<17>(c), std::get<18>(c), std::get<19>(c)};
        // Must run before the custom values, which it would otherwise overwrite. For a cell
        // without a shift the columns are absent, and the custom values then lie over the standard
        // day.
        apply_shift(shift, rule);
        if (custom_start) rule.start_minute = *custom_start;
        if (custom_end) rule.end_minute = *custom_end;
        // Crossing is not derived from the times: a custom 22:00 to 06:00 over a daytime shift
        // crosses midnight only when this column says so.
        if (custom_crosses) rule.crosses_midnight = *custom_crosses;
        if (custom_flexible) rule.flexible_minutes = *custom_flexible;
        rule.rule_source = "schedule";
        rule.shift_id = shift_id;
        rule.is_rest_day = rest;
        // Comes last because the name depends on the rest-day flag and the final times. Presence
        // is tested, not the value, so a custom start of 0 (midnight) still counts as a custom
        // window.
        rule.shift_name = roster_cell_name(std::get<0>(shift), custom_start || custom_end, rule);
        return rule;
    }

    TRY(auto holiday, pool.query_opt<std::string>(kSelectHolidayKind, org_num, work_date));
    // A date that does not parse counts as a Monday.
    auto day = parse_work_date(text::trim(work_date));
    int weekday = day ? iso_weekday(*day) : 1;
    bool workday_override = holiday && *holiday == "workday_override";
    bool holiday_off = holiday && *holiday == "holiday";

    // A group without an enabled default shift falls through to the calendar below, where its
    // workdays and skip_holidays have no say.
    if (group && group_shift_id) {
        apply_shift(group_shift, rule);
        rule.rule_source = "group";
        rule.shift_id = group_shift_id;
        rule.shift_name = std::get<0>(group_shift).value_or("");
        // The order is the precedence: a working-day override beats the rest, then a holiday if
        // the group skips holidays, then the weekday list. A holiday on a Wednesday is a workday
        // for a group that does not skip holidays and has an empty list, since 3 <= 5.
        if (workday_override) rule.is_rest_day = false;
        else if (holiday_off && group->skip_holidays) rule.is_rest_day = true;
        else rule.is_rest_day = !is_group_workday(group->workdays, weekday);
        return rule;
    }

    // Without a group shift the calendar decides: weekends off, holidays and working-day overrides apply.
    rule.is_rest_day = workday_override ? false : holiday_off ? true : weekday >= 6;
    TRY(auto shift, (pool.query_opt<std::int64_t, std::string, std::int32_t, std::int32_t, bool, std::int32_t,
                                    std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, bool,
                                    std::int32_t, OptInt, OptInt>(kSelectDefaultShift, org_num)));
    // With no enabled shift in the organisation the rule keeps the standard times and its initial
    // rule_source, along with the rest-day flag just decided.
    if (shift) {
        auto& s = *shift;
        // The id sits at index 0 here, so the shift columns start at 1; they are wrapped as
        // optionals to share apply_shift with the joined shifts.
        apply_shift(ShiftColumns{std::get<1>(s), std::get<2>(s), std::get<3>(s), std::get<4>(s), std::get<5>(s),
                                 std::get<6>(s), std::get<7>(s), std::get<8>(s), std::get<9>(s), std::get<10>(s),
                                 std::get<11>(s), std::get<12>(s), std::get<13>(s), std::get<14>(s)},
                    rule);
        rule.rule_source = "default_shift";
        rule.shift_id = std::get<0>(s);
        rule.shift_name = std::get<1>(s);
    }
    return rule;
}

}  // namespace tessaro::ta
