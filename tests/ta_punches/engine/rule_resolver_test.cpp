// The one rule resolver in its two readings: the same facts give the same rule, except for the two
// documented differences in how a roster cell is read.
#include <gtest/gtest.h>

#include "ta_punches/engine/rule_resolver.hpp"

namespace tessaro::ta {
namespace {

// Resolves hand-built facts under both RosterCellReading values and compares the resulting rules.
// shift() builds the shifts in minutes of the day and opens the capture window 60 minutes before
// the start. The first test keeps to facts on which the readings must agree and runs every pair
// through expect_same_rule; the other two take the roster cells on which they part, one with a
// custom window and one without a shift, and pin the values of each reading.
ShiftDefinition shift(std::int64_t id, std::string name, int start, int end) {
    ShiftDefinition s;
    s.id = id;
    s.name = std::move(name);
    s.start_minute = start;
    s.end_minute = end;
    s.capture_start_minute = start - 60;
    return s;
}

// Every field of the rule, so that a difference anywhere shows.
void expect_same_rule(const AttendanceRule& a, const AttendanceRule& b, const std::string& story) {
    // The checks are not fatal, so one failing story lists all the fields that differ. A field
    // added to AttendanceRule goes uncompared until it gets a line here.
    EXPECT_EQ(a.shift_id, b.shift_id) << story;
    EXPECT_EQ(a.shift_name, b.shift_name) << story;
    EXPECT_EQ(a.rule_source, b.rule_source) << story;
    EXPECT_EQ(a.group_name, b.group_name) << story;
    EXPECT_EQ(a.signback_mode, b.signback_mode) << story;
    EXPECT_EQ(a.absent_review_mode, b.absent_review_mode) << story;
    EXPECT_EQ(a.capture_start_minute, b.capture_start_minute) << story;
    EXPECT_EQ(a.capture_end_minute, b.capture_end_minute) << story;
    EXPECT_EQ(a.start_minute, b.start_minute) << story;
    EXPECT_EQ(a.end_minute, b.end_minute) << story;
    EXPECT_EQ(a.break_minutes, b.break_minutes) << story;
    EXPECT_EQ(a.grace_late_minutes, b.grace_late_minutes) << story;
    EXPECT_EQ(a.grace_early_minutes, b.grace_early_minutes) << story;
    EXPECT_EQ(a.absent_after_minutes, b.absent_after_minutes) << story;
    EXPECT_EQ(a.flexible_minutes, b.flexible_minutes) << story;
    EXPECT_EQ(a.min_work_minutes, b.min_work_minutes) << story;
    EXPECT_EQ(a.auto_overtime_after_minutes, b.auto_overtime_after_minutes) << story;
    EXPECT_EQ(a.crosses_midnight, b.crosses_midnight) << story;
    EXPECT_EQ(a.require_sign_out, b.require_sign_out) << story;
    EXPECT_EQ(a.is_rest_day, b.is_rest_day) << story;
}

TEST(RuleResolver, BothReadingsAgreeWhereNoRosterCellDiffers) {
    const ShiftDefinition group_shift = shift(1, "早班", 450, 960);
    const ShiftDefinition default_shift = shift(2, "白班", 540, 1080);
    // From 22:00 to 06:00, so the end is a smaller number than the start.
    const ShiftDefinition cell_shift = shift(3, "夜班", 1320, 360);
    // The days 1 to 6 are Monday to Saturday, so weekday 6 is a workday for this group and 7 is
    // not.
    RuleGroup group{"生产组", {1, 2, 3, 4, 5, 6}, false, true, "monthly", "review"};
    const RosterCell plain_cell{3, false};
    const RosterCell rest_cell{3, true};

    struct Case {
        const char* story;
        // The facts only point to the group, the cells and the shifts, so those locals must
        // outlive each resolve_rule call made with them.
        RuleFacts facts;
    };
    // The checks after the loop pick rows 2, 3 and 4 by position; a row inserted before them
    // shifts what they test.
    const Case cases[] = {
        {"nothing at all: the standard day", {}},
        {"a group without an enabled shift", {.group = &group, .weekday = 6}},
        {"the group's shift on a Saturday workday", {.group = &group, .group_shift = &group_shift, .weekday = 6}},
        {"a holiday the group does not skip",
         {.group = &group, .group_shift = &group_shift, .holiday_kind = "holiday", .weekday = 2}},
        {"a working-day override on a Sunday without a group",
         {.group_shift = &group_shift, .default_shift = &default_shift, .holiday_kind = "workday_override",
          .weekday = 7}},
        {"the organisation's default shift on a holiday",
         {.default_shift = &default_shift, .holiday_kind = "holiday", .weekday = 3}},
        {"a cell with its shift", {.group = &group, .cell = &plain_cell, .cell_shift = &cell_shift}},
        {"a rest cell with its shift", {.cell = &rest_cell, .cell_shift = &cell_shift, .default_shift = &default_shift}},
    };
    for (const Case& c : cases)
        expect_same_rule(resolve_rule(c.facts, RosterCellReading::stored_day),
                         resolve_rule(c.facts, RosterCellReading::board), c.story);

    // Agreement alone would also hold if both readings were wrong in the same way, so a few
    // results are pinned by value.
    AttendanceRule from_group = resolve_rule(cases[2].facts, RosterCellReading::stored_day);
    EXPECT_EQ(from_group.rule_source, "group");
    EXPECT_EQ(from_group.signback_mode, "monthly");
    EXPECT_FALSE(from_group.is_rest_day);
    // The Tuesday is a holiday, but this group does not skip holidays, so it stays a workday.
    EXPECT_FALSE(resolve_rule(cases[3].facts, RosterCellReading::stored_day).is_rest_day);
    // A group's shift counts only together with its group: with none given, the default shift is
    // taken although group_shift is set. The override then makes the Sunday a workday.
    EXPECT_EQ(resolve_rule(cases[4].facts, RosterCellReading::stored_day).rule_source, "default_shift");
    EXPECT_FALSE(resolve_rule(cases[4].facts, RosterCellReading::stored_day).is_rest_day);
}

TEST(RuleResolver, TheBoardAppliesNoCustomWindow) {
    const ShiftDefinition early = shift(1, "早班", 450, 960);
    // The cell keeps shift 1 but moves it to 480-1000, past midnight, with 30 flexible minutes.
    const RosterCell custom{1, false, 480, 1000, true, 30};
    RuleFacts facts{.cell = &custom, .cell_shift = &early};

    AttendanceRule stored = resolve_rule(facts, RosterCellReading::stored_day);
    // The name shows the window in force: 480 is 08:00, and 1000 is 16:40 on the next day, hence
    // the +1.
    EXPECT_EQ(stored.shift_name, "早班 (08:00-+1 16:40)");
    EXPECT_EQ(stored.start_minute, 480);
    EXPECT_EQ(stored.end_minute, 1000);
    EXPECT_TRUE(stored.crosses_midnight);
    EXPECT_EQ(stored.flexible_minutes, 30);
    // The value is 450 - 60 = 390, from the shift's own start; the custom start of 480 would have
    // given 420.
    EXPECT_EQ(stored.capture_start_minute, 390);  // the capture window stays the shift's

    AttendanceRule board = resolve_rule(facts, RosterCellReading::board);
    EXPECT_EQ(board.shift_name, "早班");
    EXPECT_EQ(board.start_minute, 450);
    EXPECT_EQ(board.end_minute, 960);
    EXPECT_FALSE(board.crosses_midnight);
    EXPECT_EQ(board.flexible_minutes, 0);
    // Only the window differs; both readings still name the same shift.
    EXPECT_EQ(board.shift_id, stored.shift_id);
    EXPECT_EQ(board.rule_source, "schedule");
}

TEST(RuleResolver, OnlyTheBoardGivesACellWithoutShiftTheDefaultShift) {
    const ShiftDefinition fallback = shift(2, "白班", 500, 1000);
    const RosterCell working{std::nullopt, false};
    const RosterCell rest{std::nullopt, true};

    AttendanceRule stored = resolve_rule({.cell = &working, .default_shift = &fallback}, RosterCellReading::stored_day);
    // The cell still decides the day, so the source stays schedule although the times are those of
    // the standard day and the default shift goes unused.
    EXPECT_EQ(stored.rule_source, "schedule");
    EXPECT_FALSE(stored.shift_id);
    EXPECT_EQ(stored.shift_name, "");
    EXPECT_EQ(stored.start_minute, StandardDayShift::start_minute);

    AttendanceRule board = resolve_rule({.cell = &working, .default_shift = &fallback}, RosterCellReading::board);
    EXPECT_EQ(board.rule_source, "schedule");
    // The source is schedule here too, so only the shift id tells that the default shift was
    // filled in.
    EXPECT_EQ(board.shift_id, 2);
    EXPECT_EQ(board.shift_name, "白班");
    EXPECT_EQ(board.start_minute, 500);
    // A rest cell is named as rest by the board even when a default shift is at hand.
    EXPECT_EQ(resolve_rule({.cell = &rest, .default_shift = &fallback}, RosterCellReading::board).shift_name, "排休");

    // Without any shift the board names the standard day, or the rest day.
    AttendanceRule bare = resolve_rule({.cell = &working}, RosterCellReading::board);
    EXPECT_EQ(bare.shift_name, StandardDayShift::name);
    EXPECT_EQ(bare.start_minute, StandardDayShift::start_minute);
    EXPECT_EQ(resolve_rule({.cell = &rest}, RosterCellReading::board).shift_name, "排休");
    // The stored reading leaves the name empty for a rest cell as well, so the text for rest comes
    // from the board reading alone.
    EXPECT_EQ(resolve_rule({.cell = &rest}, RosterCellReading::stored_day).shift_name, "");
}

}  // namespace
}  // namespace tessaro::ta
