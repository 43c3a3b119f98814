// Rule resolution against the real tables: roster cells, attendance groups, holidays, the
// organisation's default shift and the built-in standard day; and the daily board's tables, which give
// the same rules but for the board's two documented differences.
#include <gtest/gtest.h>

#include "ta_punches/attendance_fixture.hpp"
#include "ta_punches/board/board_reads.hpp"
#include "ta_punches/board/board_rules.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/rules/rule_resolution.hpp"

namespace tessaro::ta {
namespace {

// These three dates fall in one week, and the tests lean on their weekdays: with no holiday row,
// group or cell to say otherwise, Monday is worked and the other two are rest days.
constexpr const char* kMonday = "2024-03-04";
constexpr const char* kSaturday = "2024-03-09";
constexpr const char* kSunday = "2024-03-10";

class RuleResolution : public testing::AttendanceDatabase {
protected:
    // Numbers reach the SQL as text. Taking long long lets the same helper serve int organisation
    // and user numbers as well as 64-bit row ids.
    static std::string n(long long v) { return std::to_string(v); }

    // A shift with the given window; the other columns take their defaults unless `more` sets them.
    static std::int64_t shift(int org, const std::string& code, const std::string& name, int start, int end,
                              const std::string& more_columns = "", const std::string& more_values = "") {
        // The extra columns are pasted directly after end_minute and the extra values directly
        // after the end value, so each string must begin with a comma and both must list the same
        // columns in the same order. The returned id grows with each insert, and some tests depend
        // on that order when several rows could match.
        return id_of("INSERT INTO attendance_native.shifts (org_num, code, name, start_minute, end_minute" + more_columns +
                     ") VALUES (" + n(org) + ", '" + code + "', '" + name + "', " + n(start) + ", " + n(end) +
                     more_values + ") RETURNING id");
    }

    // An absent shift id is written as NULL. Users and departments are PostgreSQL array literals,
    // such as {11101}; a group that leaves both empty applies to everybody in the organisation. As
    // with shifts, the order of the calls matters, because between two groups for everybody the
    // smaller id wins.
    static std::int64_t group(int org, const std::string& name, std::optional<std::int64_t> shift_id,
                              const std::string& users = "{}", const std::string& departments = "{}",
                              const std::string& more_columns = "", const std::string& more_values = "") {
        return id_of("INSERT INTO attendance_native.attendance_groups (org_num, name, default_shift_id, user_ids, "
                     "department_ids" + more_columns + ") VALUES (" + n(org) + ", '" + name + "', " +
                     (shift_id ? n(*shift_id) : std::string("NULL")) + ", '" + users + "', '" + departments + "'" +
                     more_values + ") RETURNING id");
    }

    // One roster row for one employee and date. An empty shift id becomes NULL, which is how a
    // test builds a cell that has only a custom window, or no window at all. Custom start, end,
    // flexible minutes and the midnight mark go through the extra columns, with the leading comma
    // that shift() also needs.
    static void cell(int org, int user, const std::string& date, std::optional<std::int64_t> shift_id, bool rest,
                     const std::string& more_columns = "", const std::string& more_values = "") {
        exec("INSERT INTO attendance_native.schedules (org_num, user_id, work_date, shift_id, is_rest_day" +
             more_columns + ") VALUES (" + n(org) + ", " + n(user) + ", '" + date + "', " +
             (shift_id ? n(*shift_id) : std::string("NULL")) + ", " + (rest ? "true" : "false") + more_values + ")");
    }

    // The tests use two kinds: 'holiday' turns a weekday into a rest day, and 'workday_override'
    // turns a weekend day into a working day, wherever neither a roster cell nor the group's own
    // settings overrule the calendar.
    static void holiday(int org, const std::string& date, const std::string& kind) {
        exec("INSERT INTO attendance_native.holidays (org_num, work_date, name, kind) VALUES (" + n(org) + ", '" + date +
             "', '节日', '" + kind + "')");
    }

    // A failed resolution is recorded with EXPECT, since a fatal ASSERT cannot be used in a
    // function that returns a value. The caller then gets a default-built rule, so its own checks
    // still run without dereferencing an empty result.
    static AttendanceRule resolve(int org, int user, const std::string& date) {
        auto r = resolve_attendance_rule(pool(), org, user, date);
        EXPECT_TRUE(r.has_value());
        return r ? *r : AttendanceRule{};
    }
};

// Walks down the order of sources with one employee for each: a roster cell, then the group's
// shift, then the organisation's default shift, then the built-in day. The three shifts differ in
// window and name, so a rule taken from the wrong source shows at once.
TEST_F(RuleResolution, EachSourceFillsTheRule) {
    constexpr int org = 101;
    employee({.org_num = org, .id = 10101, .department_id = 5});
    employee({.org_num = org, .id = 10102, .department_id = 5});
    employee({.org_num = org, .id = 10103, .department_id = 6});
    auto early = shift(org, "MORNING", "早班", 450, 960, ", capture_start_minute, capture_end_minute, break_minutes",
                       ", 360, 1020, 30");
    // The end, 390, is smaller than the start, 1320, because the shift runs from 22:00 to 06:30
    // the next morning. crosses_midnight is what marks that as intended.
    auto night = shift(org, "NIGHT", "夜班", 1320, 390, ", crosses_midnight, grace_late_minutes", ", true, 15");
    auto dflt = shift(org, "DAY", "标准白班", 540, 1080, ", is_default", ", true");
    // Department 5 covers the first two employees. The third is in department 6 and so has no
    // group, which leaves only the default shift for that one.
    group(org, "生产组", night, "{}", "{5}", ", require_signback, signback_mode, absent_review_mode",
          ", true, 'monthly', 'review'");
    // Only this employee gets a cell. The colleague in the same department differs in nothing else
    // that matters here, so comparing the two shows the cell winning over the group's night shift.
    cell(org, 10101, kMonday, early, false);

    AttendanceRule from_cell = resolve(org, 10101, kMonday);
    EXPECT_EQ(from_cell.rule_source, "schedule");
    EXPECT_EQ(from_cell.shift_id, early);
    EXPECT_EQ(from_cell.shift_name, "早班");
    EXPECT_EQ(from_cell.start_minute, 450);
    EXPECT_EQ(from_cell.end_minute, 960);
    EXPECT_EQ(from_cell.break_minutes, 30);
    EXPECT_EQ(from_cell.capture_start_minute, 360);
    EXPECT_EQ(from_cell.capture_end_minute, 1020);
    EXPECT_FALSE(from_cell.is_rest_day);
    // The shift comes from the cell, but the group still governs the rest: its name, sign-back
    // mode and absence review mode are filled in although its own shift is not used.
    EXPECT_EQ(from_cell.group_name, "生产组");
    EXPECT_EQ(from_cell.signback_mode, "monthly");
    EXPECT_EQ(from_cell.absent_review_mode, "review");

    AttendanceRule from_group = resolve(org, 10102, kMonday);
    EXPECT_EQ(from_group.rule_source, "group");
    EXPECT_EQ(from_group.shift_id, night);
    EXPECT_EQ(from_group.shift_name, "夜班");
    EXPECT_TRUE(from_group.crosses_midnight);
    EXPECT_EQ(from_group.grace_late_minutes, 15);
    EXPECT_EQ(from_group.end_minute, 390);
    // The night shift was stored without a capture window, and the rule keeps that as an empty
    // value instead of deriving one from the start and end.
    EXPECT_FALSE(from_group.capture_start_minute);

    AttendanceRule from_default = resolve(org, 10103, kMonday);
    EXPECT_EQ(from_default.rule_source, "default_shift");
    EXPECT_EQ(from_default.shift_id, dflt);
    EXPECT_EQ(from_default.shift_name, "标准白班");
    // Without a group the name is empty and the two modes take their own defaults, daily and auto,
    // whatever the shift is.
    EXPECT_EQ(from_default.group_name, "");
    EXPECT_EQ(from_default.signback_mode, "daily");
    EXPECT_EQ(from_default.absent_review_mode, "auto");

    // This organisation has no shifts, groups or holidays, so nothing stored can supply a rule and
    // the built-in day is what remains.
    constexpr int bare = 102;
    employee({.org_num = bare, .id = 10201});
    AttendanceRule fallback = resolve(bare, 10201, kMonday);
    EXPECT_EQ(fallback.rule_source, "fallback");
    EXPECT_FALSE(fallback.shift_id);
    EXPECT_EQ(fallback.shift_name, "标准白班");
    EXPECT_EQ(fallback.start_minute, 540);
    EXPECT_EQ(fallback.end_minute, 1080);
    // The built-in figures agree with each other: 1080 - 540 gives 540 minutes, and less the 60
    // minute break that is the 480 of min_work_minutes.
    EXPECT_EQ(fallback.break_minutes, 60);
    EXPECT_EQ(fallback.grace_late_minutes, 10);
    EXPECT_EQ(fallback.grace_early_minutes, 5);
    EXPECT_EQ(fallback.absent_after_minutes, 120);
    EXPECT_EQ(fallback.min_work_minutes, 480);
    EXPECT_EQ(fallback.auto_overtime_after_minutes, 30);
    EXPECT_TRUE(fallback.require_sign_out);
    EXPECT_FALSE(fallback.is_rest_day);
    EXPECT_TRUE(resolve(bare, 10201, kSaturday).is_rest_day);
    // An employee that does not exist resolves like one in no department.
    EXPECT_EQ(resolve(bare, 999999, kMonday).rule_source, "fallback");
}

// Covers which group wins when several match. The groups are created in a deliberate order,
// because a lower id must lose to a closer match and decide only between equal ones. All of them
// share one shift, so the group name is what tells them apart.
TEST_F(RuleResolution, TheGroupThatNamesTheEmployeeGoverns) {
    constexpr int org = 111;
    employee({.org_num = org, .id = 11101, .department_id = 7});
    employee({.org_num = org, .id = 11102, .department_id = 8});
    employee({.org_num = org, .id = 11103, .department_id = 0});
    auto s = shift(org, "DAY", "白班", 540, 1080);
    group(org, "全员一", s);
    group(org, "部门七", s, "{}", "{7}");
    group(org, "点名", s, "{11101}");
    group(org, "全员二", s);
    // Names employee 11102 directly, which would outrank the groups for everybody if the group
    // were enabled.
    group(org, "停用", s, "{11102}", "{}", ", enabled", ", false");
    group(org, "部门零", s, "{}", "{0}");
    EXPECT_EQ(resolve(org, 11101, kMonday).group_name, "点名");   // by user over the department of a smaller id
    EXPECT_EQ(resolve(org, 11102, kMonday).group_name, "全员一");  // the disabled group never matches
    EXPECT_EQ(resolve(org, 11103, kMonday).group_name, "全员一");  // department 0 matches no department list

    constexpr int org2 = 112;
    employee({.org_num = org2, .id = 11201, .department_id = 9});
    auto s2 = shift(org2, "DAY", "白班", 540, 1080);
    group(org2, "只点名", s2, "{11201}");
    // Both groups name the employee, but this one also lists department 9. It wins in spite of its
    // larger id, so a match on user and department together ranks above a match on the user alone.
    group(org2, "点名又含部门", s2, "{11201}", "{9}");
    EXPECT_EQ(resolve(org2, 11201, kMonday).group_name, "点名又含部门");
}

// Each employee is named by exactly one group, so each result can be traced to that group's
// workdays and skip_holidays. Weekdays are numbered from Monday as 1, so '{1,2,3,4,5,6}' adds
// Saturday to the usual week.
TEST_F(RuleResolution, GroupWorkdaysAndHolidays) {
    constexpr int org = 121;
    employee({.org_num = org, .id = 12101, .department_id = 1});
    employee({.org_num = org, .id = 12102, .department_id = 2});
    employee({.org_num = org, .id = 12103, .department_id = 3});
    auto s = shift(org, "DAY", "白班", 540, 1080);
    group(org, "空工作日", s, "{12101}", "{}", ", workdays", ", '{}'");
    group(org, "六天", s, "{12102}", "{}", ", workdays, skip_holidays", ", '{1,2,3,4,5,6}', false");
    group(org, "跳过节假日", s, "{12103}", "{}", ", skip_holidays", ", true");
    holiday(org, kMonday, "holiday");
    holiday(org, kSunday, "workday_override");

    EXPECT_TRUE(resolve(org, 12101, kSaturday).is_rest_day);   // an empty list means Monday to Friday
    EXPECT_FALSE(resolve(org, 12101, "2024-03-08").is_rest_day);
    EXPECT_FALSE(resolve(org, 12102, kSaturday).is_rest_day);
    EXPECT_FALSE(resolve(org, 12102, kMonday).is_rest_day);    // holidays not skipped: a workday of the group
    EXPECT_TRUE(resolve(org, 12103, kMonday).is_rest_day);     // holidays skipped
    EXPECT_FALSE(resolve(org, 12103, kSunday).is_rest_day);    // a working-day override on a Sunday
    // The override changes only whether the day is worked; the shift still comes from the group.
    EXPECT_EQ(resolve(org, 12103, kSunday).rule_source, "group");
}

// When the group cannot supply a shift, its workday list and holiday setting drop out too, and the
// rest day follows the weekend and the holiday table. The group goes on supplying its name and
// sign-back settings.
TEST_F(RuleResolution, WithoutAGroupShiftTheCalendarDecides) {
    constexpr int org = 131;
    employee({.org_num = org, .id = 13101});
    employee({.org_num = org, .id = 13102});
    // Created first, so it has the smallest id of the three. A choice by id that forgot to leave
    // out disabled shifts would pick this one.
    auto off = shift(org, "OFF", "停用班", 600, 1200, ", enabled", ", false");
    auto later = shift(org, "LATE", "晚班", 720, 1260);
    shift(org, "LATER", "更晚班", 780, 1320);
    // Each setting here is meant to be visible if it were wrongly applied: seven workdays would
    // make Saturday a working day, and holidays not skipped would make the Monday holiday one.
    group(org, "停用班次组", off, "{13101}", "{}", ", workdays, skip_holidays, require_signback, signback_mode",
          ", '{1,2,3,4,5,6,7}', false, false, 'monthly'");
    holiday(org, kSunday, "workday_override");
    holiday(org, kMonday, "holiday");

    AttendanceRule r = resolve(org, 13101, kSaturday);
    EXPECT_EQ(r.rule_source, "default_shift");  // the group's shift is disabled
    EXPECT_EQ(r.shift_id, later);               // none is marked default: the smallest id of the enabled ones
    EXPECT_EQ(r.shift_name, "晚班");
    EXPECT_TRUE(r.is_rest_day);                 // the group's seven workdays do not count here
    EXPECT_EQ(r.group_name, "停用班次组");
    EXPECT_EQ(r.signback_mode, "off");          // sign-back is not required by the group
    EXPECT_FALSE(resolve(org, 13101, kSunday).is_rest_day);
    EXPECT_TRUE(resolve(org, 13101, kMonday).is_rest_day);
    // Employee 13102 belongs to no group and gets daily, whereas the group that does not require
    // sign-back gives off. The two cases must stay apart.
    EXPECT_EQ(resolve(org, 13102, kMonday).signback_mode, "daily");
    // A date with a leading blank finds no row of its own but still has its weekday.
    AttendanceRule blank = resolve(org, 13102, " 2024-05-04");
    // 4 May 2024 is a Saturday, so the weekday is still worked out from the padded text and the
    // result is a rest day.
    EXPECT_TRUE(blank.is_rest_day);
    EXPECT_FALSE(resolve(org, 13102, "not a date").is_rest_day);  // counts as a Monday
}

// One employee with a different kind of cell on each date. Having a cell settles both the shift
// and the rest day, even where its shift is disabled or deleted, and a custom window replaces the
// shift's minutes and, on working days, changes the name shown.
TEST_F(RuleResolution, RosterCells) {
    constexpr int org = 141;
    employee({.org_num = org, .id = 14101});
    auto early = shift(org, "MORNING", "早班", 450, 960, ", capture_start_minute", ", 400");
    // The blanks around the name are there on purpose: the plain rule must return them untouched,
    // while the name built for a custom window drops them. The 9 minutes of early grace show that
    // the disabled shift's own columns are read.
    auto off = shift(org, "OFF", " 停用班 ", 600, 1200, ", enabled, grace_early_minutes", ", false, 9");
    auto gone = shift(org, "GONE", "删除班", 600, 1200);
    holiday(org, "2024-03-05", "workday_override");
    holiday(org, "2024-03-06", "holiday");
    cell(org, 14101, "2024-03-05", early, true);
    cell(org, 14101, "2024-03-06", early, false);
    cell(org, 14101, kSaturday, early, false);
    cell(org, 14101, "2024-03-11", off, false);
    cell(org, 14101, "2024-03-12", gone, false);
    // The shift is removed only after its cell has been stored, which leaves a roster entry whose
    // shift can no longer be found.
    exec("DELETE FROM attendance_native.shifts WHERE id = " + n(gone));
    // This custom window equals the shift's own 450 to 960. The name must still carry the window,
    // so it is the presence of custom minutes that counts and not a difference from the shift.
    cell(org, 14101, "2024-03-13", early, false, ", custom_start_minute, custom_end_minute", ", 450, 960");
    // With no shift there is no name to build on, so a generic one stands in. 1320 and 360 minutes
    // become 22:00 and 06:00, and the midnight mark puts +1 before the end.
    cell(org, 14101, "2024-03-14", std::nullopt, false, ", custom_start_minute, custom_end_minute, custom_crosses_midnight",
         ", 1320, 360, true");
    // Only the start is set. 480 gives 08:00, and the end of 16:00 is filled from the shift's 960.
    cell(org, 14101, "2024-03-15", early, false, ", custom_start_minute", ", 480");
    cell(org, 14101, "2024-03-16", early, true, ", custom_start_minute, custom_end_minute, custom_flexible_minutes",
         ", 500, 900, 30");
    // Only the end is set, on the disabled shift: the start stays 600, or 10:00, and 1210 gives
    // 20:10.
    cell(org, 14101, "2024-03-18", off, false, ", custom_end_minute", ", 1210");

    EXPECT_TRUE(resolve(org, 14101, "2024-03-05").is_rest_day);   // a rest cell beats a working-day override
    EXPECT_FALSE(resolve(org, 14101, "2024-03-06").is_rest_day);  // a working cell beats a holiday
    EXPECT_FALSE(resolve(org, 14101, kSaturday).is_rest_day);     // and a weekend

    // A disabled shift is passed over when a group refers to it, but a roster cell that names it
    // still gets its window, name and grace.
    AttendanceRule disabled = resolve(org, 14101, "2024-03-11");
    EXPECT_EQ(disabled.shift_name, " 停用班 ");
    EXPECT_EQ(disabled.grace_early_minutes, 9);
    EXPECT_EQ(disabled.start_minute, 600);

    // The source stays schedule: a cell without its shift does not fall through to the
    // organisation's enabled early shift, whose window would be 450 to 960. It takes the built-in
    // 540 to 1080, with no id and an empty name.
    AttendanceRule deleted = resolve(org, 14101, "2024-03-12");
    EXPECT_EQ(deleted.rule_source, "schedule");
    EXPECT_FALSE(deleted.shift_id);
    EXPECT_EQ(deleted.shift_name, "");
    EXPECT_EQ(deleted.start_minute, 540);
    EXPECT_EQ(deleted.end_minute, 1080);

    AttendanceRule custom = resolve(org, 14101, "2024-03-13");
    EXPECT_EQ(custom.shift_name, "早班 (07:30-16:00)");
    EXPECT_EQ(custom.capture_start_minute, 400);  // the capture window stays the shift's

    AttendanceRule night = resolve(org, 14101, "2024-03-14");
    EXPECT_EQ(night.shift_name, "自定义班 (22:00-+1 06:00)");
    EXPECT_TRUE(night.crosses_midnight);
    EXPECT_FALSE(night.capture_start_minute);

    EXPECT_EQ(resolve(org, 14101, "2024-03-15").shift_name, "早班 (08:00-16:00)");

    // On a rest day the custom window and flexible minutes are applied, but the name stays the
    // shift's own, without the times in brackets.
    AttendanceRule rest = resolve(org, 14101, "2024-03-16");
    EXPECT_EQ(rest.shift_name, "早班");
    EXPECT_EQ(rest.start_minute, 500);
    EXPECT_EQ(rest.end_minute, 900);
    EXPECT_EQ(rest.flexible_minutes, 30);

    EXPECT_EQ(resolve(org, 14101, "2024-03-18").shift_name, "停用班 (10:00-20:10)");  // trimmed in the custom name
}

// Every field of a rule in one line, so that a difference between two rules reads at once.
std::string described(const AttendanceRule& r) {
    // An empty optional is printed as a dash, so a missing capture minute cannot be mistaken for
    // minute 0.
    auto opt = [](const auto& v) { return v ? std::to_string(*v) : std::string("-"); };
    // The two rules are compared only through this text, so a field left out of it could differ
    // without failing the board test. Extend it whenever AttendanceRule gains a field.
    return opt(r.shift_id) + "|" + r.shift_name + "|" + r.rule_source + "|" + r.group_name + "|" + r.signback_mode +
           "|" + r.absent_review_mode + "|" + opt(r.capture_start_minute) + "|" + opt(r.capture_end_minute) + "|" +
           std::to_string(r.start_minute) + "-" + std::to_string(r.end_minute) + "|" +
           std::to_string(r.break_minutes) + "/" + std::to_string(r.grace_late_minutes) + "/" +
           std::to_string(r.grace_early_minutes) + "/" + std::to_string(r.absent_after_minutes) + "/" +
           std::to_string(r.flexible_minutes) + "/" + std::to_string(r.min_work_minutes) + "/" +
           std::to_string(r.auto_overtime_after_minutes) + "|" + (r.crosses_midnight ? "night" : "day") + "|" +
           (r.require_sign_out ? "sign-out" : "no-sign-out") + "|" + (r.is_rest_day ? "rest" : "work");
}

// Resolves the same employees and dates by both routes, one rule at a time from the database and
// for the whole board from tables read once per date, and expects identical text. Only custom
// windows and cells without a shift may differ, and those are checked for their exact difference.
TEST_F(RuleResolution, TheBoardsTablesGiveTheSameRulesButForTheBoardsTwoDifferences) {
    constexpr int org = 151;
    auto early = shift(org, "MORNING", "早班", 450, 960, ", capture_start_minute, break_minutes", ", 400, 30");
    auto night = shift(org, "NIGHT", "夜班", 1320, 390, ", crosses_midnight, grace_late_minutes", ", true, 15");
    auto off = shift(org, "OFF", "停用班", 600, 1200, ", enabled", ", false");
    auto dflt = shift(org, "DAY", "白班", 540, 1080, ", is_default", ", true");
    group(org, "点名组", night, "{15101}", "{}", ", require_signback, signback_mode", ", true, 'monthly'");
    group(org, "部门组", early, "{}", "{7}", ", workdays, skip_holidays, absent_review_mode",
          ", '{1,2,3,4,5,6}', false, 'review'");
    group(org, "停用班次组", off, "{15103}");
    group(org, "全员组", dflt, "{}", "{}", ", workdays", ", '{}'");
    employee({.org_num = org, .id = 15101, .department_id = 7});  // named by a group
    employee({.org_num = org, .id = 15102, .department_id = 7});  // by the department
    employee({.org_num = org, .id = 15103});  // a group whose shift is disabled
    employee({.org_num = org, .id = 15104});  // the group for everybody
    employee({.org_num = org, .id = 15105, .department_id = 8});  // cells with a shift, a disabled shift, a rest day
    employee({.org_num = org, .id = 15106});  // a cell with a custom window: the first difference
    employee({.org_num = org, .id = 15107});  // cells without a shift: the second difference
    // A plain Monday, a Tuesday holiday, a plain Wednesday, a Saturday, and a Sunday declared a
    // working day. Together they take every employee through each calendar case.
    const std::vector<std::string> dates = {kMonday, "2024-03-05", "2024-03-06", kSaturday, kSunday};
    holiday(org, "2024-03-05", "holiday");
    holiday(org, kSunday, "workday_override");
    cell(org, 15105, kMonday, early, false);
    cell(org, 15105, "2024-03-05", off, false);
    // A rest cell that still names a shift, unlike the shiftless rest cell of 15107 on the same
    // Saturday, where the board is expected to differ.
    cell(org, 15105, kSaturday, night, true);
    cell(org, 15106, kMonday, early, false, ", custom_start_minute, custom_end_minute", ", 480, 1000");
    cell(org, 15107, kMonday, std::nullopt, false);
    cell(org, 15107, kSaturday, std::nullopt, true);

    for (const std::string& date : dates) {
        auto tx = pool().begin();
        ASSERT_TRUE(tx);
        // The tables are loaded for one date with its weekday passed in, so each date needs its
        // own read. The date strings are valid literals, which is why the parsed value is
        // dereferenced without a check.
        auto data = read_board_data(*tx, org, date, iso_weekday(*parse_work_date(date)), ScopeFilter{});
        ASSERT_TRUE(data);
        // The default scope filter must leave all seven employees in. Were some missing, the loop
        // below would skip their cases and still pass.
        ASSERT_EQ(data->employees.size(), 7u);
        for (const BoardEmployee& e : data->employees) {
            const std::string story = "employee " + n(e.user_id) + " on " + date;
            // This resolution goes through the pool, outside the board's transaction. All rows
            // were inserted before the loop, so both sides read the same data.
            AttendanceRule single = resolve(org, e.user_id, date);
            AttendanceRule board = resolve_board_rule(data->rules, e.user_id, e.department_id);
            // The board ignores the custom window of 480 to 1000, shown as 08:00-16:40, and keeps
            // the shift's name and start of 450.
            if (e.user_id == 15106 && date == kMonday) {
                EXPECT_EQ(single.shift_name, "早班 (08:00-16:40)") << story;
                EXPECT_EQ(single.start_minute, 480) << story;
                EXPECT_EQ(board.shift_name, "早班") << story;
                EXPECT_EQ(board.start_minute, 450) << story;
                // Having checked the difference, the test copies over just the three fields it
                // affects. The full comparison below then still covers everything else in this
                // rule.
                board.shift_name = single.shift_name;
                board.start_minute = single.start_minute;
                board.end_minute = single.end_minute;
            } else if (e.user_id == 15107 && (date == kMonday || date == kSaturday)) {
                // For a cell without a shift the single rule has no id and no name, while the
                // board uses the default shift and, on the rest day, its own label for a day off.
                // Too many fields differ to level them, so the full comparison is skipped.
                EXPECT_EQ(single.shift_name, "") << story;
                EXPECT_FALSE(single.shift_id) << story;
                EXPECT_EQ(board.shift_id, dflt) << story;
                EXPECT_EQ(board.shift_name, date == kSaturday ? "排休" : "白班") << story;
                continue;
            }
            EXPECT_EQ(described(board), described(single)) << story;
        }
    }
    // Agreement alone would also hold if both routes made the same mistake. These checks pin down
    // two cases: the department group works on Saturday, and the group with a disabled shift gives
    // way to the default shift.
    EXPECT_EQ(resolve(org, 15102, kSaturday).rule_source, "group");
    EXPECT_FALSE(resolve(org, 15102, kSaturday).is_rest_day);
    EXPECT_EQ(resolve(org, 15103, kMonday).rule_source, "default_shift");
}

TEST_F(RuleResolution, ADatabaseFailureIsAnError) {
    // A pool on a database without the attendance tables fails its queries.
    db::PoolOptions options;
    options.limits = {2, 10, 1};
    // The server and base schema exist, so opening the pool succeeds and the failure comes from
    // the query itself, which is the path under test.
    tessaro::testing::TestDatabase bare(tessaro::testing::TestDatabase::From::BaseOnly);
    auto pool = db::DbPool::open(bare.url(), options);
    ASSERT_TRUE(pool);
    ::testing::internal::CaptureStderr();
    auto r = resolve_attendance_rule(*pool, 1, 1, kMonday);
    // Ends the capture, so it has to run before the first ASSERT: an early return there would
    // leave stderr captured for the tests that follow.
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    // The error is a variant, and get_if gives null when it holds another kind. The ASSERT below
    // guards the reads of status and message.
    auto* e = std::get_if<ApiError>(&r.error().value);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, 500);
    EXPECT_EQ(e->message, "数据操作失败");
    EXPECT_NE(log.find("Database operation failed: "), std::string::npos);
}

}  // namespace
}  // namespace tessaro::ta
