#pragma once
// The daily board's rule tables: the organisation's shifts and enabled groups and the date's roster
// cells, holiday kind and weekday, read once per board; and every employee's rule resolved from them
// by the one rule resolver, in its board reading (a roster cell's custom window is not applied, and a
// cell without a usable shift takes the organisation's default shift).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ta_punches/engine/records.hpp"
#include "ta_punches/engine/rule_resolver.hpp"

namespace tessaro::ta {

// A shift row of the organisation.
struct BoardShift : ShiftDefinition {
    bool is_default = false;
    bool enabled = true;
};

// An enabled group with whom it names and its default shift.
struct BoardGroup : RuleGroup {
    std::optional<std::int64_t> default_shift_id;
    std::vector<std::int32_t> department_ids;
    std::vector<std::int32_t> user_ids;
};

struct BoardRuleTables {
    std::map<std::int64_t, BoardShift> shifts;         // every shift of the organisation
    std::optional<BoardShift> default_shift;           // first enabled: default shifts first, then by id
    std::vector<BoardGroup> groups;                    // enabled, in id order
    std::map<std::int32_t, RosterCell> cells;          // the date's roster cell of each account
    std::optional<std::string> holiday_kind;
    int weekday = 1;                                   // ISO, 1 = Monday
};

// Fills the shift table and the default shift from the shift rows in read order.
void fill_board_shifts(BoardRuleTables& tables, const std::vector<BoardShift>& shifts_in_read_order);

AttendanceRule resolve_board_rule(const BoardRuleTables& tables, std::int32_t user_id, std::int32_t department_id);

}  // namespace tessaro::ta
