// The daily board's in-memory rule resolution: the group by member, department or for everybody,
// roster cells with and without a usable shift, the group's calendar and the organisation's default.
#include <gtest/gtest.h>

#include "ta_punches/board/board_rules.hpp"

namespace tessaro::ta {
namespace {

// Times are minutes since midnight, so 450 to 960 is 07:30 to 16:00. A shift is enabled and not
// the default unless the caller says so.
BoardShift make_shift(std::int64_t id, std::string name, int start, int end, bool enabled = true,
                      bool is_default = false) {
    BoardShift s;
    s.id = id;
    s.name = std::move(name);
    s.start_minute = start;
    s.end_minute = end;
    s.enabled = enabled;
    s.is_default = is_default;
    return s;
}

// Two empty lists make a group for everybody, while a list holding just 0 doesn't. Holiday
// skipping and the sign-back requirement keep the struct's own defaults, and tests that depend on
// them set them.
BoardGroup make_group(std::string name, std::optional<std::int64_t> shift, std::vector<std::int32_t> users,
                      std::vector<std::int32_t> departments) {
    BoardGroup g;
    g.name = std::move(name);
    g.default_shift_id = shift;
    g.user_ids = std::move(users);
    g.department_ids = std::move(departments);
    g.workdays = {1, 2, 3, 4, 5};
    g.signback_mode = "daily";
    g.absent_review_mode = "auto";
    return g;
}

// The order of both lists matters: shifts are given as they would be read, with the default first,
// and of two groups naming the same employee the earlier one wins. Roster cells and the holiday
// are added by the tests.
BoardRuleTables tables_with(std::vector<BoardShift> shifts, std::vector<BoardGroup> groups, int weekday = 1) {
    BoardRuleTables t;
    fill_board_shifts(t, shifts);
    t.groups = std::move(groups);
    t.weekday = weekday;
    return t;
}

// Employee 42 is named by two groups and belongs to department 7 as well. The first group naming
// them wins, even though the department's group stands earlier in the list.
TEST(BoardRules, TheGroupNamingTheEmployeeGovernsThenTheDepartmentThenEverybody) {
    BoardRuleTables t = tables_with({make_shift(1, "早班", 450, 960), make_shift(2, "晚班", 840, 1350)},
                                    {make_group("部门组", 1, {}, {7}), make_group("个人组", 2, {42}, {}),
                                     make_group("个人组二", 1, {42}, {}), make_group("全员组", 1, {}, {0})});
    EXPECT_EQ(resolve_board_rule(t, 42, 7).group_name, "个人组");
    EXPECT_EQ(resolve_board_rule(t, 43, 7).group_name, "部门组");
    // A department id of 0 never matches, not even a group that lists 0; that group is no catch-all.
    EXPECT_EQ(resolve_board_rule(t, 43, 0).group_name, "");
    // This group has no shift of its own, so the organisation's default applies. No shift is
    // flagged as default here, yet the source is still default_shift.
    t.groups.push_back(make_group("兜底组", std::nullopt, {}, {}));
    AttendanceRule catch_all = resolve_board_rule(t, 44, 0);
    EXPECT_EQ(catch_all.group_name, "兜底组");
    EXPECT_EQ(catch_all.rule_source, "default_shift");

    // Without the requirement the mode becomes off whatever the group says; with it, the group's
    // own mode comes through.
    t.groups[1].require_signback = false;
    t.groups[1].signback_mode = "monthly";
    EXPECT_EQ(resolve_board_rule(t, 42, 7).signback_mode, "off");
    t.groups[1].require_signback = true;
    EXPECT_EQ(resolve_board_rule(t, 42, 7).signback_mode, "monthly");
    // With no groups, shifts or cells the built-in day shift applies, with daily sign-back and
    // automatic absence review.
    BoardRuleTables nobody = tables_with({}, {});
    AttendanceRule alone = resolve_board_rule(nobody, 1, 0);
    EXPECT_EQ(alone.signback_mode, "daily");
    EXPECT_EQ(alone.absent_review_mode, "auto");
    EXPECT_EQ(alone.rule_source, "fallback");
    EXPECT_EQ(alone.shift_name, "标准白班");
}

// A cell outranks the groups and the calendar, and its rest flag is taken as it stands.
TEST(BoardRules, ARosterCellTakesItsShiftOrTheDefaultShiftAndItsOwnRestDay) {
    BoardRuleTables t = tables_with({make_shift(1, "早班", 450, 960, true, true), make_shift(2, "停用班", 600, 1200, false)},
                                    {});
    // With no shift named, the row borrows the hours and id of the default shift, but its name is
    // replaced by the one for a rest day.
    t.cells[10] = RosterCell{std::nullopt, true};
    t.cells[11] = RosterCell{2, false};
    t.cells[12] = RosterCell{99, false};
    AttendanceRule rest = resolve_board_rule(t, 10, 0);
    EXPECT_EQ(rest.rule_source, "schedule");
    EXPECT_EQ(rest.shift_id, 1);
    EXPECT_EQ(rest.shift_name, "排休");
    EXPECT_EQ(rest.start_minute, 450);
    EXPECT_TRUE(rest.is_rest_day);
    // A disabled shift named by the cell still applies.
    EXPECT_EQ(resolve_board_rule(t, 11, 0).start_minute, 600);

    // With no shifts at all the hours come from the built-in shift, starting at 540, which is
    // 09:00. The rest cell then has no shift id, while the cell naming 99 keeps that id although
    // the name and hours are the built-in ones.
    BoardRuleTables no_shifts = tables_with({}, {});
    no_shifts.cells[10] = RosterCell{std::nullopt, true};
    no_shifts.cells[12] = RosterCell{99, false};
    AttendanceRule builtin = resolve_board_rule(no_shifts, 10, 0);
    EXPECT_EQ(builtin.shift_name, "排休");
    EXPECT_FALSE(builtin.shift_id);
    EXPECT_EQ(builtin.start_minute, 540);
    AttendanceRule unknown = resolve_board_rule(no_shifts, 12, 0);
    EXPECT_EQ(unknown.shift_name, "标准白班");
    EXPECT_EQ(unknown.shift_id, 99);
    EXPECT_FALSE(unknown.is_rest_day);
}

// The weekday starts as 6, a Saturday, which the Monday to Friday groups leave free.
TEST(BoardRules, TheGroupsCalendarAppliesOnlyWithItsEnabledShift) {
    // In read order: default shifts first.
    BoardRuleTables t = tables_with({make_shift(3, "组织默认", 500, 1000, true, true), make_shift(1, "白班", 540, 1080),
                                     make_shift(2, "停用", 600, 1200, false)},
                                    {make_group("常规组", 1, {}, {}), make_group("停用班组", 2, {5}, {})}, 6);
    EXPECT_TRUE(resolve_board_rule(t, 1, 0).is_rest_day);
    // A day declared as working overrides the group's list of workdays.
    t.holiday_kind = "workday_override";
    EXPECT_FALSE(resolve_board_rule(t, 1, 0).is_rest_day);
    EXPECT_FALSE(resolve_board_rule(t, 9, 0).is_rest_day) << "a Saturday override without a group";

    // On an ordinary Tuesday the holiday counts only if the group skips holidays.
    t.weekday = 2;
    t.holiday_kind = "holiday";
    t.groups[0].skip_holidays = false;
    EXPECT_FALSE(resolve_board_rule(t, 1, 0).is_rest_day);
    t.groups[0].skip_holidays = true;
    EXPECT_TRUE(resolve_board_rule(t, 1, 0).is_rest_day);
    // A group whose shift is disabled falls through to the organisation's default and the plain calendar.
    t.groups[1].skip_holidays = false;
    // The group's name is kept, but neither its shift nor its calendar is: it has just been told
    // not to skip holidays, and the day is still a rest day.
    AttendanceRule fallen = resolve_board_rule(t, 5, 0);
    EXPECT_EQ(fallen.rule_source, "default_shift");
    EXPECT_EQ(fallen.shift_id, 3);
    EXPECT_EQ(fallen.group_name, "停用班组");
    EXPECT_TRUE(fallen.is_rest_day);

    // Adding Saturday to the list makes it a working day once the holiday is cleared, and Sunday
    // stays free.
    t.groups[0].workdays = {1, 2, 3, 4, 5, 6};
    t.holiday_kind.reset();
    t.weekday = 6;
    EXPECT_FALSE(resolve_board_rule(t, 1, 0).is_rest_day);
    t.weekday = 7;
    EXPECT_TRUE(resolve_board_rule(t, 1, 0).is_rest_day);
    // An empty list doesn't mean that nobody works: Friday still counts as a working day.
    t.groups[0].workdays = {};
    t.weekday = 5;
    EXPECT_FALSE(resolve_board_rule(t, 1, 0).is_rest_day);
}

}  // namespace
}  // namespace tessaro::ta
