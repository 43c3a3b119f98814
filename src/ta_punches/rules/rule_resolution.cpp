#include "ta_punches/rules/rule_resolution.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/text.hpp"
#include "core/db/column_groups.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/engine/rule_resolver.hpp"

namespace tessaro::ta {

namespace {

// The five facts a rule is made of, read in one statement: the employee's department; the governing
// group with its enabled default shift (the group that names the employee beats one that names the
// department, which beats one that names nobody, a group for everybody; then the smallest id; only the
// employee's own department counts: the precedence of governing_group, which the board applies in
// memory); the roster cell of the date with its shift, whether or not that
// shift is still enabled; the date's holiday kind; and the organisation's default shift (a shift marked
// default, else the enabled shift with the smallest id). Each part is absent when it has no row.
// $1 org, $2 employee, $3 work date.
constexpr std::string_view kSelectRuleFacts = R"sql(
WITH emp AS (
    SELECT COALESCE((SELECT department_id FROM vorn_common.think_admin WHERE id = $2::int4 AND org_num = $1::int4), 0)
           AS department_id
), grp AS (
    SELECT true AS found, g.name, g.workdays, g.skip_holidays, g.require_signback, g.signback_mode,
           g.absent_review_mode, s.id AS shift_id, s.name AS shift_name, s.start_minute, s.end_minute,
           s.crosses_midnight, s.break_minutes, s.grace_late_minutes, s.grace_early_minutes, s.absent_after_minutes,
           s.flexible_minutes, s.min_work_minutes, s.require_sign_out, s.auto_overtime_after_minutes,
           s.capture_start_minute, s.capture_end_minute
    FROM attendance_native.attendance_groups g
    CROSS JOIN emp
    LEFT JOIN attendance_native.shifts s ON s.id = g.default_shift_id AND s.enabled
    WHERE g.org_num = $1::int4 AND g.enabled
      AND ($2::int4 = ANY (g.user_ids)
           OR (emp.department_id > 0 AND emp.department_id = ANY (g.department_ids))
           OR (cardinality(g.user_ids) = 0 AND cardinality(g.department_ids) = 0))
    ORDER BY ($2::int4 = ANY (g.user_ids)) DESC,
             (emp.department_id > 0 AND emp.department_id = ANY (g.department_ids)) DESC,
             g.id
    LIMIT 1
), cell AS (
    SELECT true AS found, c.shift_id, c.is_rest_day, c.custom_start_minute, c.custom_end_minute,
           c.custom_crosses_midnight, c.custom_flexible_minutes,
           s.name, s.start_minute, s.end_minute, s.crosses_midnight, s.break_minutes, s.grace_late_minutes,
           s.grace_early_minutes, s.absent_after_minutes, s.flexible_minutes, s.min_work_minutes, s.require_sign_out,
           s.auto_overtime_after_minutes, s.capture_start_minute, s.capture_end_minute
    FROM attendance_native.schedules c
    LEFT JOIN attendance_native.shifts s ON s.id = c.shift_id
    WHERE c.org_num = $1::int4 AND c.user_id = $2::int4 AND c.work_date = $3
), dflt AS (
    SELECT true AS found, id, name, start_minute, end_minute, crosses_midnight, break_minutes, grace_late_minutes,
           grace_early_minutes, absent_after_minutes, flexible_minutes, min_work_minutes, require_sign_out,
           auto_overtime_after_minutes, capture_start_minute, capture_end_minute
    FROM attendance_native.shifts
    WHERE org_num = $1::int4 AND enabled
    ORDER BY is_default DESC, id
    LIMIT 1
)
SELECT grp.found, grp.name, grp.workdays, grp.skip_holidays, grp.require_signback, grp.signback_mode,
       grp.absent_review_mode, grp.shift_id, grp.shift_name, grp.start_minute, grp.end_minute, grp.crosses_midnight,
       grp.break_minutes, grp.grace_late_minutes, grp.grace_early_minutes, grp.absent_after_minutes,
       grp.flexible_minutes, grp.min_work_minutes, grp.require_sign_out, grp.auto_overtime_after_minutes,
       grp.capture_start_minute, grp.capture_end_minute,
       cell.found, cell.shift_id, cell.is_rest_day, cell.custom_start_minute, cell.custom_end_minute,
       cell.custom_crosses_midnight, cell.custom_flexible_minutes, cell.name, cell.start_minute, cell.end_minute,
       cell.crosses_midnight, cell.break_minutes, cell.grace_late_minutes, cell.grace_early_minutes,
       cell.absent_after_minutes, cell.flexible_minutes, cell.min_work_minutes, cell.require_sign_out,
       cell.auto_overtime_after_minutes, cell.capture_start_minute, cell.capture_end_minute,
       (SELECT kind FROM attendance_native.holidays WHERE org_num = $1::int4 AND work_date = $3),
       dflt.found, dflt.id, dflt.name, dflt.start_minute, dflt.end_minute, dflt.crosses_midnight, dflt.break_minutes,
       dflt.grace_late_minutes, dflt.grace_early_minutes, dflt.absent_after_minutes, dflt.flexible_minutes,
       dflt.min_work_minutes, dflt.require_sign_out, dflt.auto_overtime_after_minutes, dflt.capture_start_minute,
       dflt.capture_end_minute
FROM (SELECT 1) AS one
LEFT JOIN grp ON true
LEFT JOIN cell ON true
LEFT JOIN dflt ON true
)sql";

using OptInt = std::optional<std::int32_t>;
using OptLong = std::optional<std::int64_t>;
using OptBool = std::optional<bool>;
using OptText = std::optional<std::string>;

// The shift columns as a left join gives them (all absent without a shift), in the order
// name, start, end, crosses, break, grace late, grace early, absent after, flexible, min work,
// require sign-out, auto overtime, capture start, capture end.
using ShiftColumns = std::tuple<OptText, OptInt, OptInt, OptBool, OptInt, OptInt, OptInt, OptInt, OptInt, OptInt,
                                OptBool, OptInt, OptInt, OptInt>;
// found, name, workdays, skip holidays, require sign-back, sign-back mode, absent review mode, shift id.
using GroupColumns = std::tuple<OptBool, OptText, std::optional<std::vector<std::int32_t>>, OptBool, OptBool, OptText,
                                OptText, OptLong>;
// found, shift id, rest day, custom start, custom end, custom crossing, custom flexible.
using CellColumns = std::tuple<OptBool, OptLong, OptBool, OptInt, OptInt, OptBool, OptInt>;
using HolidayColumns = std::tuple<OptText>;
// found, shift id.
using DefaultColumns = std::tuple<OptBool, OptLong>;

using RuleFactsRow = db::JoinedColumns<GroupColumns, ShiftColumns, CellColumns, ShiftColumns, HolidayColumns,
                                   DefaultColumns, ShiftColumns>;

constexpr std::size_t kGroupAt = 0;
constexpr std::size_t kGroupShiftAt = kGroupAt + std::tuple_size_v<GroupColumns>;
constexpr std::size_t kCellAt = kGroupShiftAt + std::tuple_size_v<ShiftColumns>;
constexpr std::size_t kCellShiftAt = kCellAt + std::tuple_size_v<CellColumns>;
constexpr std::size_t kHolidayAt = kCellShiftAt + std::tuple_size_v<ShiftColumns>;
constexpr std::size_t kDefaultAt = kHolidayAt + std::tuple_size_v<HolidayColumns>;
constexpr std::size_t kDefaultShiftAt = kDefaultAt + std::tuple_size_v<DefaultColumns>;

// The joined shift's columns as a definition; absent when the join found no shift. The columns are not
// nullable in the table, so a found shift has them all.
std::optional<ShiftDefinition> shift_of(const ShiftColumns& c, const OptLong& id) {
    const auto& [name, start, end, crosses, brk, late, early, absent, flexible, min_work, sign_out, overtime,
                 capture_start, capture_end] = c;
    if (!name) return std::nullopt;
    ShiftDefinition s;
    s.id = id.value_or(0);
    s.name = *name;
    s.start_minute = start.value_or(s.start_minute);
    s.end_minute = end.value_or(s.end_minute);
    s.crosses_midnight = crosses.value_or(s.crosses_midnight);
    s.break_minutes = brk.value_or(s.break_minutes);
    s.grace_late_minutes = late.value_or(s.grace_late_minutes);
    s.grace_early_minutes = early.value_or(s.grace_early_minutes);
    s.absent_after_minutes = absent.value_or(s.absent_after_minutes);
    s.flexible_minutes = flexible.value_or(s.flexible_minutes);
    s.min_work_minutes = min_work.value_or(s.min_work_minutes);
    s.require_sign_out = sign_out.value_or(s.require_sign_out);
    s.auto_overtime_after_minutes = overtime.value_or(s.auto_overtime_after_minutes);
    s.capture_start_minute = capture_start;
    s.capture_end_minute = capture_end;
    return s;
}

template <class Db>
Result<AttendanceRule> resolve_on(Db& db, std::int32_t org_num, std::int32_t user_id, std::string_view work_date) {
    TRY(RuleFactsRow row, db::RowQuery<RuleFactsRow>::one(db, kSelectRuleFacts, org_num, user_id, work_date));
    RuleFacts facts;

    auto [group_found, group_name, workdays, skip_holidays, require_signback, signback_mode, review_mode,
          group_shift_id] = db::column_group<GroupColumns, kGroupAt>(row);
    std::optional<RuleGroup> group;
    std::optional<ShiftDefinition> group_shift;
    if (group_found) {
        group = RuleGroup{group_name.value_or(""), workdays.value_or(std::vector<std::int32_t>{}),
                          skip_holidays.value_or(true),   require_signback.value_or(false),
                          signback_mode.value_or(""),     review_mode.value_or("")};
        facts.group = &*group;
        // The statement joins the group's default shift only while it is enabled.
        if (group_shift_id) group_shift = shift_of(db::column_group<ShiftColumns, kGroupShiftAt>(row), group_shift_id);
        if (group_shift) facts.group_shift = &*group_shift;
    }

    auto [cell_found, cell_shift_id, rest, custom_start, custom_end, custom_crosses, custom_flexible] =
        db::column_group<CellColumns, kCellAt>(row);
    std::optional<RosterCell> cell;
    std::optional<ShiftDefinition> cell_shift;
    if (cell_found) {
        cell = RosterCell{cell_shift_id, rest.value_or(false), custom_start, custom_end, custom_crosses,
                          custom_flexible};
        facts.cell = &*cell;
        cell_shift = shift_of(db::column_group<ShiftColumns, kCellShiftAt>(row), cell_shift_id);
        if (cell_shift) facts.cell_shift = &*cell_shift;
    }

    facts.holiday_kind = std::get<kHolidayAt>(row);
    // A date that does not parse counts as a Monday.
    auto day = parse_work_date(text::trim(work_date));
    facts.weekday = day ? iso_weekday(*day) : 1;

    auto [default_found, default_id] = db::column_group<DefaultColumns, kDefaultAt>(row);
    std::optional<ShiftDefinition> default_shift;
    if (default_found) default_shift = shift_of(db::column_group<ShiftColumns, kDefaultShiftAt>(row), default_id);
    if (default_shift) facts.default_shift = &*default_shift;

    return resolve_rule(facts, RosterCellReading::stored_day);
}

}  // namespace

Result<AttendanceRule> resolve_attendance_rule(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id,
                                               std::string_view work_date) {
    return resolve_on(pool, org_num, user_id, work_date);
}

Result<AttendanceRule> resolve_attendance_rule(db::Executor& tx, std::int32_t org_num, std::int32_t user_id,
                                               std::string_view work_date) {
    return resolve_on(tx, org_num, user_id, work_date);
}

}  // namespace tessaro::ta
