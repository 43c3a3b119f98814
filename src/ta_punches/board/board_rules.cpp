/*
 * Indexes the shifts and collects what bears on one employee's rule, leaving the choice between
 * them to resolve_rule. The facts point into the tables, so these must be filled first and stay
 * unchanged during the call.
 */
#include "ta_punches/board/board_rules.hpp"

#include "ta_punches/engine/governing_group.hpp"

namespace tessaro::ta {

void fill_board_shifts(BoardRuleTables& tables, const std::vector<BoardShift>& shifts_in_read_order) {
    for (const auto& s : shifts_in_read_order) {
        tables.shifts[s.id] = s;
        // The first enabled shift is kept, so the read order decides the default.
        if (!tables.default_shift && s.enabled) tables.default_shift = s;
    }
}

AttendanceRule resolve_board_rule(const BoardRuleTables& t, std::int32_t user_id, std::int32_t department_id) {
    RuleFacts facts;
    facts.holiday_kind = t.holiday_kind;
    facts.weekday = t.weekday;
    if (t.default_shift) facts.default_shift = &*t.default_shift;

    const BoardGroup* group = governing_group(t.groups, user_id, department_id);
    if (group) {
        facts.group = group;
        if (group->default_shift_id)
            if (auto s = t.shifts.find(*group->default_shift_id); s != t.shifts.end() && s->second.enabled)
                facts.group_shift = &s->second;
    }
    if (auto cell = t.cells.find(user_id); cell != t.cells.end()) {
        facts.cell = &cell->second;
        // Unlike the group's default shift, a cell's shift is handed on even when disabled. An
        // unknown id leaves it unset.
        if (cell->second.shift_id)
            if (auto s = t.shifts.find(*cell->second.shift_id); s != t.shifts.end()) facts.cell_shift = &s->second;
    }
    return resolve_rule(facts, RosterCellReading::board);
}

}  // namespace tessaro::ta
