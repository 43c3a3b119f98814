#pragma once
// The daily board's rule resolution: every employee's rule for one work date resolved in memory from
// tables read once per board (shifts, enabled groups, the date's roster cells, its holiday kind and
// weekday). The precedence is that of the single-employee resolution with two differences: a roster
// cell's custom window is not applied, and a cell without a usable shift takes the organisation's
// default shift.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ta_punches/engine/records.hpp"

namespace tessaro::ta {

struct BoardShift {
    std::int64_t id = 0;
    std::string name;
    std::int32_t start_minute = 540;
    std::int32_t end_minute = 1080;
    bool crosses_midnight = false;
    std::int32_t break_minutes = 60;
    std::int32_t grace_late_minutes = 10;
    std::int32_t grace_early_minutes = 5;
    std::int32_t absent_after_minutes = 120;
    std::int32_t flexible_minutes = 0;
    std::int32_t min_work_minutes = 480;
    bool require_sign_out = true;
    std::int32_t auto_overtime_after_minutes = 30;
    std::optional<std::int32_t> capture_start_minute;
    std::optional<std::int32_t> capture_end_minute;
    bool is_default = false;
    bool enabled = true;
};

struct BoardGroup {
    std::string name;
    std::optional<std::int64_t> default_shift_id;
    std::vector<std::int32_t> workdays;
    std::vector<std::int32_t> department_ids;
    std::vector<std::int32_t> user_ids;
    bool skip_holidays = true;
    bool require_signback = false;
    std::string signback_mode;
    std::string absent_review_mode;
};

struct BoardCell {
    std::optional<std::int64_t> shift_id;
    bool is_rest_day = false;
};

struct BoardRuleTables {
    std::map<std::int64_t, BoardShift> shifts;         // every shift of the organisation
    std::optional<BoardShift> default_shift;           // first enabled: default shifts first, then by id
    std::vector<BoardGroup> groups;                    // enabled, in id order
    std::map<std::int32_t, BoardCell> cells;           // the date's roster cell of each account
    std::optional<std::string> holiday_kind;
    int weekday = 1;                                   // ISO, 1 = Monday
};

// Fills the shift table and the default shift from the shift rows in read order.
void fill_board_shifts(BoardRuleTables& tables, const std::vector<BoardShift>& shifts_in_read_order);

AttendanceRule rule_from_shift(const BoardShift& shift, std::string group_name, std::string signback_mode,
                               std::string absent_review_mode, std::string rule_source, bool is_rest_day);

AttendanceRule resolve_board_rule(const BoardRuleTables& tables, std::int32_t user_id, std::int32_t department_id);

}  // namespace tessaro::ta
