#include "ta_punches/board/board_rules.hpp"

#include "ta_punches/engine/governing_group.hpp"

namespace tessaro::ta {

namespace {

// The built-in standard day with the given texts.
AttendanceRule builtin_rule(std::string group_name, std::string signback_mode, std::string absent_review_mode,
                            std::string rule_source, bool is_rest_day) {
    AttendanceRule r;
    r.group_name = std::move(group_name);
    r.signback_mode = std::move(signback_mode);
    r.absent_review_mode = std::move(absent_review_mode);
    r.rule_source = std::move(rule_source);
    r.is_rest_day = is_rest_day;
    return r;
}

}  // namespace

void fill_board_shifts(BoardRuleTables& tables, const std::vector<BoardShift>& shifts_in_read_order) {
    for (const auto& s : shifts_in_read_order) {
        tables.shifts[s.id] = s;
        if (!tables.default_shift && s.enabled) tables.default_shift = s;
    }
}

AttendanceRule rule_from_shift(const BoardShift& s, std::string group_name, std::string signback_mode,
                               std::string absent_review_mode, std::string rule_source, bool is_rest_day) {
    AttendanceRule r;
    r.shift_id = s.id;
    r.shift_name = s.name;
    r.capture_start_minute = s.capture_start_minute;
    r.capture_end_minute = s.capture_end_minute;
    r.start_minute = s.start_minute;
    r.end_minute = s.end_minute;
    r.break_minutes = s.break_minutes;
    r.grace_late_minutes = s.grace_late_minutes;
    r.grace_early_minutes = s.grace_early_minutes;
    r.absent_after_minutes = s.absent_after_minutes;
    r.flexible_minutes = s.flexible_minutes;
    r.min_work_minutes = s.min_work_minutes;
    r.auto_overtime_after_minutes = s.auto_overtime_after_minutes;
    r.crosses_midnight = s.crosses_midnight;
    r.require_sign_out = s.require_sign_out;
    r.rule_source = std::move(rule_source);
    r.group_name = std::move(group_name);
    r.signback_mode = std::move(signback_mode);
    r.absent_review_mode = std::move(absent_review_mode);
    r.is_rest_day = is_rest_day;
    return r;
}

AttendanceRule resolve_board_rule(const BoardRuleTables& t, std::int32_t user_id, std::int32_t department_id) {
    const BoardGroup* group = governing_group(t.groups, user_id, department_id);
    std::string group_name = group ? group->name : "";
    std::string signback_mode = group ? (group->require_signback ? group->signback_mode : "off") : "daily";
    std::string review_mode = group ? group->absent_review_mode : "auto";

    if (auto cell = t.cells.find(user_id); cell != t.cells.end()) {
        bool rest = cell->second.is_rest_day;
        const auto& shift_id = cell->second.shift_id;
        if (auto s = shift_id ? t.shifts.find(*shift_id) : t.shifts.end(); s != t.shifts.end())
            return rule_from_shift(s->second, group_name, signback_mode, review_mode, "schedule", rest);
        if (t.default_shift) {
            AttendanceRule r = rule_from_shift(*t.default_shift, group_name, signback_mode, review_mode, "schedule", rest);
            if (rest) r.shift_name = "排休";
            return r;
        }
        AttendanceRule r = builtin_rule(group_name, signback_mode, review_mode, "schedule", rest);
        r.shift_id = shift_id;
        r.shift_name = rest ? "排休" : "标准白班";
        return r;
    }

    bool holiday = t.holiday_kind && *t.holiday_kind == "holiday";
    bool workday_override = t.holiday_kind && *t.holiday_kind == "workday_override";
    if (group && group->default_shift_id) {
        auto s = t.shifts.find(*group->default_shift_id);
        if (s != t.shifts.end() && s->second.enabled) {
            bool rest = group->workdays.empty() ? t.weekday >= 6 : !lists_id(group->workdays, t.weekday);
            if (holiday && group->skip_holidays) rest = true;
            if (workday_override) rest = false;
            return rule_from_shift(s->second, group_name, signback_mode, review_mode, "group", rest);
        }
    }

    bool rest = holiday ? true : workday_override ? false : t.weekday >= 6;
    if (t.default_shift)
        return rule_from_shift(*t.default_shift, group_name, signback_mode, review_mode, "default_shift", rest);
    return builtin_rule(group_name, signback_mode, review_mode, "fallback", rest);
}

}  // namespace tessaro::ta
