// The pure pieces of the roster's bulk tools: the cell labels, the batch cell rules of every mode, the
// import's clock times, dates, shift texts and employee matching, the bodies' records with their
// defaults and refusals, and the shared workbook writer read back by the project's reader and by an
// independent check.
#include <gtest/gtest.h>

#include "core/xlsx/workbook_writer.hpp"
#include "roster_workbook_reading.hpp"
#include "ta_shifts/roster/batch_cell_rules.hpp"
#include "ta_shifts/roster/bulk_input.hpp"
#include "ta_shifts/roster/cell_labels.hpp"
#include "ta_shifts/roster/import_errors_workbook.hpp"
#include "ta_shifts/roster/import_rows.hpp"

namespace tessaro::ta {
namespace {

using std::nullopt;

// Minutes count from midnight and wrap round the day: -60 prints as 23:00, and 1500 - 1440 = 60
// prints as 01:00. The "+1" comes from the flag and not from the numbers, so 0 to 0 with true
// still reads "00:00-+1 00:00".
TEST(RosterCellLabels, MinuteRangesAndCellLabels) {
    EXPECT_EQ(format_minute_range(540, 1080, false), "09:00-18:00");
    EXPECT_EQ(format_minute_range(1320, 390, true), "22:00-+1 06:30");
    EXPECT_EQ(format_minute_range(-60, 1500, false), "23:00-01:00");
    EXPECT_EQ(format_minute_range(0, 0, true), "00:00-+1 00:00");

    // Shift id to name, start and end. Shift 2 has an empty name and shift 3 ends at the minute it
    // starts, which are the two edge cases the labels below rely on.
    const LabelShifts shifts{{1, {"早班", 480, 1020}}, {2, {"", 540, 1080}}, {3, {"夜班", 600, 600}}};
    struct Case {
        bool rest;
        std::optional<std::int64_t> shift;
        std::optional<int> start, end;
        // Left unset, the crossing is worked out from the times; a set value wins over them.
        std::optional<bool> crosses;
        std::string label;
    };
    // Rest beats the shift and its times, and a missing shift beats the times. One overridden end
    // takes the other from the shift: shift 1 with end 1200 gives 08:00-20:00. For shift 3, end
    // 600 equals start 600 and so falls on the next day. Id 9 is not in the table and gets the
    // generic name, with 18:00 as its end. The last case sets the crossing to false, so no "+1"
    // appears although 390 is before 1320.
    const Case cases[] = {
        {true, 1, 600, 700, false, "休"},
        {false, nullopt, 600, 700, nullopt, "未排班"},
        {false, 1, nullopt, nullopt, nullopt, "早班"},
        {false, 2, nullopt, nullopt, nullopt, ""},
        {false, 9, nullopt, nullopt, nullopt, "班次"},
        {false, 9, 1320, nullopt, nullopt, "班次(22:00-+1 18:00)"},
        {false, 1, nullopt, 1200, nullopt, "早班(08:00-20:00)"},
        {false, 3, nullopt, 600, nullopt, "夜班(10:00-+1 10:00)"},
        {false, 1, 1320, 390, false, "早班(22:00-06:30)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_schedule_cell_label(c.rest, c.shift, c.start, c.end, c.crosses, shifts), c.label) << c.label;
    // With an empty shift table a valid id is treated like an unknown one and gets the generic
    // label, not an error.
    EXPECT_EQ(format_schedule_cell_label(false, 1, nullopt, nullopt, nullopt, {}), "班次");
}

// Gives a default request with the caller's changes applied. The test of `set` is needed because
// calling an empty std::function throws.
BatchScheduleInput batch(std::function<void(BatchScheduleInput&)> set = {}) {
    BatchScheduleInput in;
    if (set) set(in);
    return in;
}

// Builds the date without checking it, so callers must pass a day that exists.
LocalDate day(int y, unsigned m, unsigned d) { return std::chrono::sys_days(std::chrono::year(y) / m / d); }

// The plans of one employee over consecutive dates from the first.
std::vector<BatchCellPlan> plans(std::string_view mode, const BatchScheduleInput& in, std::optional<std::int64_t> def,
                                 LocalDate first, int days, std::size_t employee = 0,
                                 std::optional<std::string_view> holiday_on_first = nullopt) {
    std::vector<BatchCellPlan> out;
    for (int i = 0; i < days; ++i) {
        // The first date goes in twice, as the cell's own date plus i and as the fixed anchor for
        // week counting, while i also drives the rotations. The holiday kind applies to day 0
        // alone. The source cell is null here, so tests of the copy modes build their place by
        // hand.
        BatchCellPlace place{first + std::chrono::days(i), first, static_cast<std::size_t>(i), employee,
                             i == 0 ? holiday_on_first : nullopt, nullptr};
        out.push_back(plan_batch_cell(mode, in, def, place));
    }
    return out;
}

// Turns plans into a compact string: k for keep, c for clear, R for rest, otherwise the shift id.
// Test ids need to be single digits for one character to stand for one day, and a placed cell that
// is not a rest day must carry a shift id, since it is dereferenced.
std::string shape(const std::vector<BatchCellPlan>& ps) {
    std::string s;
    for (const auto& p : ps) {
        if (p.kind == BatchCellPlan::Kind::Keep) s += "k";
        else if (p.kind == BatchCellPlan::Kind::Clear) s += "c";
        else if (p.value.is_rest_day) s += "R";
        else s += std::to_string(*p.value.shift_id);
    }
    return s;
}

// Arguments and fields run start, end, flexible minutes, crossing.
TEST(BatchCellRules, CustomWindowsAreNormalised) {
    // An end before the start means the window crosses midnight, so the unset flag becomes true.
    EXPECT_EQ(normalize_custom_window(1320, 360, nullopt, nullopt), (CustomWindow{1320, 360, nullopt, true}));
    EXPECT_EQ(normalize_custom_window(540, 1080, nullopt, nullopt), (CustomWindow{540, 1080, nullopt, false}));
    // With one end missing there is nothing to compare, so the crossing stays unset instead of
    // turning false.
    EXPECT_EQ(normalize_custom_window(540, nullopt, nullopt, nullopt), (CustomWindow{540, nullopt, nullopt, nullopt}));
    // 1440 and -1 lie just outside the day's 0 to 1439 and are dropped, while flexible minutes are
    // clamped instead: -5 becomes 0 here and 300 becomes 240 below.
    EXPECT_EQ(normalize_custom_window(1440, -1, -5, nullopt), (CustomWindow{nullopt, nullopt, 0, nullopt}));
    // A crossing flag given by the caller is kept even when there are no times to support it.
    EXPECT_EQ(normalize_custom_window(nullopt, nullopt, 0, false), (CustomWindow{nullopt, nullopt, 0, false}));
    EXPECT_EQ(normalize_custom_window(nullopt, nullopt, 300, nullopt), (CustomWindow{nullopt, nullopt, 240, nullopt}));
}

TEST(BatchCellRules, EveryModeDecidesItsCells) {
    const LocalDate monday = day(2026, 3, 2);
    // Daily modes: the default shift with the request's window, rest days on rest-day requests.
    auto daily = plans("daily", batch([](auto& b) { b.custom_start_minute = 600; b.custom_end_minute = 1140; }), 7,
                       monday, 2);
    // The request set no crossing flag; false is derived from 600 being before 1140.
    EXPECT_EQ(daily[0].value, (ScheduleCellValue{7, false, 600, 1140, nullopt, false}));
    EXPECT_EQ(shape(plans("daily", batch([](auto& b) { b.is_rest_day = true; }), 7, monday, 3)), "RRR");
    // Without a default shift there is nothing to place, so the cells become rest days and are not
    // left untouched.
    EXPECT_EQ(shape(plans("fixed_shift", batch(), nullopt, monday, 2)), "RR");
    // "rotate" with empty lists places the default shift even on a rest-day request, without a window.
    auto rotate_rest = plans("rotate", batch([](auto& b) { b.is_rest_day = true; b.custom_start_minute = 600; }), 7,
                             monday, 1);
    EXPECT_EQ(rotate_rest[0].value, (ScheduleCellValue{7, false, nullopt, nullopt, nullopt, nullopt}));

    // Weekly: Monday to Friday by default; weekends rest, or keep with exactly "keep".
    EXPECT_EQ(shape(plans("weekly", batch(), 7, monday, 7)), "77777RR");
    EXPECT_EQ(shape(plans("weekly", batch([](auto& b) { b.non_workday_action = "keep"; }), 7, monday, 7)), "77777kk");
    EXPECT_EQ(shape(plans("weekly", batch([](auto& b) { b.non_workday_action = "Keep"; }), 7, monday, 7)), "77777RR");
    // Two-week cycle with its other weekdays, counted from the first planned date.
    auto alternating = batch([](auto& b) {
        b.week_interval = 2;
        b.weekdays = {1, 2, 3, 4, 5};
        b.alt_weekdays = {6, 7};
    });
    // Days 0-4 follow the first list. Days 5-11 rest: the first weekend plus Monday to Friday of
    // the second week. Days 12-13 are the second week's weekend from the other list, and days
    // 14-18 start the cycle again, which joins them into seven working days in a row.
    EXPECT_EQ(shape(plans("weekly", alternating, 7, monday, 21)), "77777RRRRRRR7777777RR");
    // Spaced weeks: weeks 0, 3, 6 follow the list; 9 counts as 4, 0 as 1.
    auto spaced = [&](std::optional<std::uint32_t> interval) {
        // 29 days is four full weeks plus one Monday, the shortest run that shows an interval of
        // four coming round again on day 28.
        return shape(plans("weekly", batch([&](auto& b) { b.week_interval = interval; b.weekdays = {1}; }), 7, monday, 29));
    };
    // Work falls on days 0 and 21, three weeks apart; the weeks between rest completely.
    EXPECT_EQ(spaced(3), "7RRRRRRRRRRRRRRRRRRRR7RRRRRRR");
    EXPECT_EQ(spaced(9), "7RRRRRRRRRRRRRRRRRRRRRRRRRRR7");
    EXPECT_EQ(spaced(0), spaced(nullopt));
    EXPECT_EQ(spaced(1), "7RRRRRR7RRRRRR7RRRRRR7RRRRRR7");
    // A make-up workday on a Saturday works in "weekdays_only", not in "weekly".
    const LocalDate saturday = day(2026, 3, 7);
    // The same Saturday and the same holiday kind go to both modes, so the differing results come
    // from the mode alone.
    EXPECT_EQ(shape(plans("weekdays_only", batch(), 7, saturday, 1, 0, "workday_override")), "7");
    EXPECT_EQ(shape(plans("weekly", batch(), 7, saturday, 1, 0, "workday_override")), "R");

    // Holidays become rest days with skip_holidays in the modes that place shifts, even where "keep"
    // would apply; "clear", the copy modes and unknown modes ignore them.
    for (const char* mode : {"once", "daily", "fixed_shift", "weekly", "weekdays_only", "cycle", "rotate"})
        EXPECT_EQ(shape(plans(mode, batch([](auto& b) { b.non_workday_action = "keep"; b.rotation_shift_ids = {5}; }),
                              7, monday, 1, 0, "holiday")),
                  "R")
            << mode;
    // skip_holidays is on by default, so a request has to switch it off to have shifts placed on
    // holidays.
    EXPECT_EQ(shape(plans("daily", batch([](auto& b) { b.skip_holidays = false; }), 7, monday, 1, 0, "holiday")), "7");
    EXPECT_EQ(shape(plans("clear", batch(), 7, monday, 2, 0, "holiday")), "cc");
    // An unknown mode leaves the cells alone and raises no error.
    EXPECT_EQ(shape(plans("monthly", batch(), 7, monday, 2)), "kk");

    // Rotations: "rotate" staggers by employee unless told not to, "cycle" only when told to.
    auto slots = batch([](auto& b) { b.rotation_slots = {{1}, {2}, {3}}; });
    EXPECT_EQ(shape(plans("rotate", slots, 7, monday, 4, 0)), "1231");
    // Staggering adds the employee's index to the day's index before wrapping: employee 1 on days
    // 0 to 3 takes slots 1, 2, 0, 1, hence 2312.
    EXPECT_EQ(shape(plans("rotate", slots, 7, monday, 4, 1)), "2312");
    EXPECT_EQ(shape(plans("cycle", slots, 7, monday, 4, 1)), "1231");
    EXPECT_EQ(shape(plans("cycle", batch([](auto& b) { b.rotation_slots = {{1}, {2}, {3}}; b.stagger_by_user = true; }),
                          7, monday, 4, 1)),
              "2312");
    // A null entry in the rotation is a rest day that takes up its turn; it is not skipped.
    EXPECT_EQ(shape(plans("cycle", batch([](auto& b) { b.rotation_shift_ids = {5, nullopt}; }), 7, monday, 4)), "5R5R");
    // Two ways to rest in a slot: no shift at all, or the rest flag, which wins over the shift id
    // 4 beside it.
    EXPECT_EQ(shape(plans("cycle", batch([](auto& b) { b.rotation_slots = {{nullopt}, {4, true}}; }), 7, monday, 2)), "RR");
    // A slot's own times with the request window's crossing flag, which comes before the slot's times.
    auto night = batch([](auto& b) {
        b.custom_start_minute = 1320;
        b.custom_end_minute = 360;
        b.rotation_slots = {{4, false, 540, 1080, nullopt, nullopt}};
    });
    // The slot's 540 to 1080 would derive false by itself. The true comes from the request's 1320
    // to 360, although the times of that window are not used.
    EXPECT_EQ(plans("cycle", night, 7, monday, 1)[0].value, (ScheduleCellValue{4, false, 540, 1080, nullopt, true}));
    auto slot_times = batch([](auto& b) { b.rotation_slots = {{4, false, 1320, 360, 300, nullopt}}; });
    // With no request window the crossing is derived from the slot's own 1320 to 360, and its
    // flexible 300 is clamped to 240.
    EXPECT_EQ(plans("cycle", slot_times, 7, monday, 1)[0].value, (ScheduleCellValue{4, false, 1320, 360, 240, true}));

    // Copies take the source cell as stored, holidays or not; no source keeps the cell.
    ScheduleCellValue source{9, false, 2000, nullopt, 999, nullopt};
    // The place carries a holiday as well, to show that skip_holidays, on by default, does not
    // turn a copied cell into a rest day.
    BatchCellPlace with_source{day(2026, 3, 31), monday, 0, 0, "holiday", &source};
    EXPECT_EQ(plan_batch_cell("copy_prev_month", batch(), 7, with_source).value, source);
    BatchCellPlace without{day(2026, 3, 31), monday, 0, 0, nullopt, nullptr};
    EXPECT_EQ(plan_batch_cell("copy_prev_week", batch(), 7, without).kind, BatchCellPlan::Kind::Keep);
}

TEST(ImportRows, ClockTimesAndDates) {
    struct Clock {
        std::string text;
        // Unset means the text must be refused.
        std::optional<int> minute;
        bool next = false;
    };
    // Spaces around the text and a full-width colon are accepted, seconds or a missing colon are
    // not. In "+8:+5" the plus signs belong to the numbers, giving 8 * 60 + 5 = 485 without a next
    // day; the marker is "+1" ahead of the time.
    for (const Clock& c : {Clock{"08:00", 480}, Clock{" 9：05 ", 545}, Clock{"+1 06:30", 390, true},
                           Clock{"次日 01:00", 60, true}, Clock{"明天00:00", 0, true}, Clock{"24:00", nullopt},
                           Clock{"12:60", nullopt}, Clock{"08:00:00", nullopt}, Clock{"0800", nullopt},
                           Clock{"+8:+5", 485}}) {
        auto t = parse_clock_time(c.text);
        // A fatal assertion, because the lines below dereference both values.
        ASSERT_EQ(t.has_value(), c.minute.has_value()) << c.text;
        if (t) {
            EXPECT_EQ(t->minute, *c.minute) << c.text;
            EXPECT_EQ(t->next_day, c.next) << c.text;
        }
    }

    struct Date {
        std::string text;
        std::string date;  // "" refused
    };
    // Plain numbers are read as spreadsheet day counts with the fraction dropped: 45658.75 is
    // still 2025-01-01, while 36525, the last day of 1999, is refused. Eight digits are taken as
    // year, month and day instead. Month and day alone use the year passed in, 2026. The year 2101
    // is refused with slashes but accepted in the padded dash form.
    for (const Date& d : {Date{"2026-12-15", "2026-12-15"}, Date{"2026-1-5", "2026-01-05"}, Date{"45658", "2025-01-01"},
                          Date{"45658.75", "2025-01-01"}, Date{"36525", ""}, Date{"20261215", "2026-12-15"},
                          Date{"12/15", "2026-12-15"}, Date{"12月15日", "2026-12-15"}, Date{"2026年12月15日", "2026-12-15"},
                          Date{"2026.12.15", "2026-12-15"}, Date{"12-15(周二)", "2026-12-15"},
                          Date{"2026/12/15 08:00", "2026-12-15"}, Date{"2026-02-30", ""}, Date{"2101/1/1", ""},
                          Date{"2101-01-01", "2101-01-01"}, Date{"26/12/15", ""}, Date{"   ", ""}, Date{"", ""},
                          Date{"12/15（周二）", "2026-12-15"}}) {
        WorkDateOutcome out = parse_import_work_date(d.text, 2026);
        if (d.date.empty()) {
            EXPECT_FALSE(out.date) << d.text;
            // The reason quotes the text as typed, so a blank input of three spaces appears
            // untrimmed.
            EXPECT_EQ(out.reason, "日期格式无法识别「" + d.text + "」");
        } else {
            // value_or makes an unexpected refusal show up as a readable mismatch.
            EXPECT_EQ(out.date.value_or("<none>"), d.date) << d.text;
        }
    }
}

// Latin keys are stored in lower case, which is what lets "DAY" find shift 1. Base shift 4 is the
// one given to a bare time range; passing false leaves the tables empty, with no base shift.
ImportTables shift_tables(bool with_base = true) {
    ImportTables t;
    if (!with_base) return t;
    t.shift_keys = {{"白班", 1}, {"day", 1}, {"夜班", 2}, {"早班", 3}, {"弹性研发班", 4}, {"flex", 4}};
    t.base_shift = 4;
    return t;
}

TEST(ImportRows, ShiftTexts) {
    using Kind = ShiftKeyOutcome::Kind;
    struct Case {
        std::string text;
        Kind kind;
        std::int64_t shift = 0;
        int start = 0, end = 0;
        std::optional<int> flexible;
        bool crosses = false;
        std::string reason;
    };
    // Bare ranges go to base shift 4, named ones to their own shift. A missing closing bracket is
    // tolerated, and "flex" without a number leaves the flexible minutes unset, while 300 is
    // clamped to 240. An end equal to the start counts as crossing, as in 09:00-09:00. Refusals
    // name the part that failed: shift, start, end or the whole format.
    const Case cases[] = {
        {"  ", Kind::Blank},
        {"-", Kind::Rest},
        {"REST", Kind::Rest},
        {"休息", Kind::Rest},
        {"Clear", Kind::Clear},
        {"删除", Kind::Clear},
        {"夜班", Kind::Shift, 2},
        {"DAY", Kind::Shift, 1},
        {"10:00-19:00", Kind::Custom, 4, 600, 1140},
        {"09:30~18:30", Kind::Custom, 4, 570, 1110},
        {"夜班(22:00-06:30)", Kind::Custom, 2, 1320, 390, nullopt, true},
        {"夜班(22:00-+1 06:30)", Kind::Custom, 2, 1320, 390, nullopt, true},
        {"弹性研发班（10:00-19:00 ±30）", Kind::Custom, 4, 600, 1140, 30},
        {"早班 08:00-17:00 弹性300", Kind::Custom, 3, 480, 1020, 240},
        {"白班(09:00-18:00", Kind::Custom, 1, 540, 1080},
        {"09:00-09:00", Kind::Custom, 4, 540, 540, nullopt, true},
        {"早班(08:00-17:00 flex, )", Kind::Custom, 3, 480, 1020},
        {"中班", Kind::Rejected, 0, 0, 0, nullopt, false, "未知班次「中班」"},
        {"a)b(10:00-19:00", Kind::Rejected, 0, 0, 0, nullopt, false, "未知班次「a)b」（完整内容：a)b(10:00-19:00）"},
        {"夜班(24:00-06:00)", Kind::Rejected, 0, 0, 0, nullopt, false, "开始时间无效「夜班(24:00-06:00)」"},
        {"夜班(22:00-06:60)", Kind::Rejected, 0, 0, 0, nullopt, false, "结束时间无效「夜班(22:00-06:60)」"},
        {"夜班(22:00)", Kind::Rejected, 0, 0, 0, nullopt, false,
         "无法识别时段格式「夜班(22:00)」，示例：弹性研发班(10:00-19:00)"},
    };
    const ImportTables tables = shift_tables();
    for (const Case& c : cases) {
        ShiftKeyOutcome out = parse_import_shift_key(c.text, tables);
        EXPECT_EQ(out.kind, c.kind) << c.text << " " << out.reason;
        EXPECT_EQ(out.reason, c.reason) << c.text;
        // The shift id is compared just for the outcomes that carry one; for blank, rest, clear
        // and rejected texts the test makes no demand on it.
        if (c.kind == Kind::Shift || c.kind == Kind::Custom) {
            EXPECT_EQ(out.shift_id, c.shift) << c.text;
        }
        if (c.kind != Kind::Custom) continue;
        EXPECT_EQ(out.start, c.start) << c.text;
        EXPECT_EQ(out.end, c.end) << c.text;
        EXPECT_EQ(out.flexible, c.flexible) << c.text;
        EXPECT_EQ(out.crosses, c.crosses) << c.text;
    }
    // A bare range has no shift of its own, so without a base shift it is refused even though its
    // times are valid.
    EXPECT_EQ(parse_import_shift_key("23:00-07:00", shift_tables(false)).reason,
              "组织尚未配置可用班次，无法解析纯时间段");
}

// Takes the arguments in the order number, username, key, name, which the positional cases below
// depend on.
ImportScheduleRow row_of(std::string no, std::string username, std::string key, std::string name) {
    ImportScheduleRow r;
    r.employee_no = std::move(no);
    r.username = std::move(username);
    r.employee_key = std::move(key);
    r.employee_name = std::move(name);
    return r;
}

TEST(ImportRows, EmployeesMatchByIdentifierThenNameAndSharedOnesAreRejected) {
    ImportTables t;
    // Employee id to name, number and department. Employee 2 has no number, so a message about
    // several matches lists that person by department alone.
    t.employees = {{1, {"张三", "E1", "研发"}}, {2, {"张三", "", "销售"}}, {3, {"李四", "E3", "研发"}}};
    // Identifier keys are in lower case and may lead to several employees; "shared" belongs to 1
    // and 3.
    t.identifiers = {{"e1", {1}}, {"alice", {1}}, {"13800000000", {3}}, {"shared", {1, 3}}, {"e3", {3}}};
    t.names = {{"张三", {1, 2}}, {"李四", {3}}};
    struct Case {
        ImportScheduleRow row;
        std::optional<std::int32_t> id;
        std::string reason;
    };
    // Leading @ signs and letter case are ignored in identifiers. "E1" settles a name that two
    // people share, and the key column is also tried as a name. A shared identifier ends the
    // search: "shared" is rejected although the name 李四 alone would lead to employee 3.
    const Case cases[] = {
        {row_of("", "@@ALICE", "", ""), 1, ""},
        {row_of("", "13800000000", "", ""), 3, ""},
        {row_of("E1", "", "", "张三"), 1, ""},
        {row_of("", "", "李四", ""), 3, ""},
        {row_of("", "", "", " 张三 "), nullopt, "存在 2 名同名员工「张三」（研发/E1、销售），请补充工号或账号以避免写错人"},
        {row_of("shared", "", "", "李四"), nullopt,
         "标识「shared」同时对应 2 名员工（研发/E1、研发/E3），请改用唯一的工号或账号以避免写错人"},
        {row_of("nobody", "", "", ""), nullopt, "未找到员工「nobody」（或不在您所辖部门范围内）"},
        {row_of("", "", "", ""), nullopt, "未找到员工「」（或不在您所辖部门范围内）"},
    };
    for (const Case& c : cases) {
        EmployeeMatch m = match_import_employee(c.row, t);
        EXPECT_EQ(m.user_id, c.id) << c.reason;
        EXPECT_EQ(m.reason, c.reason);
    }
}

// Decodes into a fresh T and returns the error text, or an empty string on success. Below,
// comparing unequal to "" therefore means the body must be refused.
template <class T>
std::string decode_error(const std::string& text) {
    T out;
    json_decode::DecodeError err;
    if (json_decode::decode(Json::parse(text), out, err)) return "";
    return err.text();
}

TEST(RosterBulkBodies, DefaultsAndRefusals) {
    BatchScheduleInput b;
    json_decode::DecodeError err;
    ASSERT_TRUE(json_decode::decode(Json::parse(R"({"mode":"daily"})"), b, err)) << err.text();
    EXPECT_EQ(b.from, "");
    EXPECT_TRUE(b.skip_holidays);
    EXPECT_FALSE(b.dry_run);
    EXPECT_FALSE(b.stagger_by_user);
    // A body may also be an array with its fields in declared order. This one ends at the mode,
    // its ninth element, and later fields may be left out; the eight-element array further down is
    // refused for lacking it.
    ASSERT_TRUE(json_decode::decode(Json::parse(R"(["", "", [], null, [], [], [], false, "daily"])"), b, err));
    EXPECT_EQ(b.mode, "daily");
    // Null is allowed inside the rotation list and for the shift id, and an empty slot object is
    // valid. The group id 3000000000 does not fit in 32 signed bits and is accepted, whereas the
    // same number as department_id is refused below.
    ASSERT_TRUE(json_decode::decode(
        Json::parse(R"({"mode":"x","rotation_shift_ids":[3,null,4],"rotation_slots":[{}],"shift_id":null,"group_ids":[3000000000]})"),
        b, err));
    EXPECT_EQ(b.rotation_shift_ids, (std::vector<std::optional<std::int64_t>>{3, nullopt, 4}));
    EXPECT_EQ(b.rotation_slots.size(), 1u);
    EXPECT_FALSE(b.shift_id);

    EXPECT_EQ(decode_error<BatchScheduleInput>("{}"), "missing field `mode`");
    EXPECT_NE(decode_error<BatchScheduleInput>(R"(["", "", [], null, [], [], [], false])"), "");
    // Numbers are not converted: 1.0 and "5" are no integers, and negatives are refused for the
    // interval and weekdays. Null is refused for the id list and the note, unlike for shift_id
    // above.
    for (const char* body : {R"({"mode":"a","user_ids":[1.0]})", R"({"mode":"a","user_ids":["5"]})",
                             R"({"mode":"a","user_ids":null})", R"({"mode":"a","week_interval":-1})",
                             R"({"mode":"a","weekdays":[-1]})", R"({"mode":"a","department_id":3000000000})",
                             R"({"mode":"a","note":null})"})
        EXPECT_NE(decode_error<BatchScheduleInput>(body), "") << body;
    // Compares just the 26 characters of the path to the bad field, leaving the wording after it
    // free to change.
    EXPECT_EQ(decode_error<BatchScheduleInput>(R"({"mode":"a","rotation_slots":[{"shift_id":"x"}]})").substr(0, 26),
              "rotation_slots[0].shift_id");

    EXPECT_EQ(decode_error<ImportSchedulesInput>(R"({"rows":[{"employee_key":"a"}]})"),
              "rows[0]: missing field `work_date`");
    // Dates must arrive as text, so a spreadsheet day count has to be sent as "45658" to reach the
    // date parser.
    EXPECT_NE(decode_error<ImportSchedulesInput>(R"({"rows":[{"work_date":45658}]})"), "");
    EXPECT_NE(decode_error<ImportSchedulesInput>(R"({"rows":[{"work_date":"1","row_no":-1}]})"), "");
    // For an import row a null row number and unknown keys are fine; in the error list below a
    // null row number is refused.
    EXPECT_EQ(decode_error<ImportSchedulesInput>(R"({"rows":[{"work_date":"1","row_no":null,"extra":{"x":[1]}}]})"), "");

    // The array form of an error needs its five elements; with four it is refused.
    EXPECT_EQ(decode_error<ErrorXlsxInput>(R"({"errors":[[1,"a","b","c","d"]]})"), "");
    EXPECT_NE(decode_error<ErrorXlsxInput>(R"({"errors":[[1,"a","b","c"]]})"), "");
    EXPECT_NE(decode_error<ErrorXlsxInput>(R"({"errors":[{"row_no":null,"reason":"r"}]})"), "");
    EXPECT_NE(decode_error<ErrorXlsxInput>(R"({"errors":[{"row_no":"1","reason":"r"}]})"), "");
    EXPECT_NE(decode_error<ErrorXlsxInput>(R"({"errors":[{"row_no":1}]})"), "");
}

TEST(WorkbookWriter, CellsColumnsAndFixedParts) {
    std::string x;
    // The column counts from 0 and the row from 1, so 4 and 3 give E3. The writer appends to the
    // string, which is why it is cleared between cases.
    xlsx::write_xlsx_text_cell(x, 4, 3, 4, "早班");
    EXPECT_EQ(x, "<c r=\"E3\" s=\"4\" t=\"inlineStr\"><is><t>早班</t></is></c>");
    x.clear();
    xlsx::write_xlsx_text_cell(x, 26, 1, 0, "");
    // Empty text still writes a cell so that its style is kept, but without a string inside.
    EXPECT_EQ(x, "<c r=\"AA1\" s=\"0\"/>");
    x.clear();
    // Column 702 is the first with three letters: 26 one-letter and 676 two-letter names come
    // before it. The control characters, which XML 1.0 forbids, are dropped, yet the text was not
    // empty, so an empty string element remains.
    xlsx::write_xlsx_text_cell(x, 702, 9, 7, "\x01\x02");
    EXPECT_EQ(x, "<c r=\"AAA9\" s=\"7\" t=\"inlineStr\"><is><t></t></is></c>");
    x.clear();
    xlsx::write_xlsx_text_cell(x, 0, 1, 0, "a&b<c>\"d'");
    EXPECT_EQ(x, "<c r=\"A1\" s=\"0\" t=\"inlineStr\"><is><t>a&amp;b&lt;c&gt;&quot;d&apos;</t></is></c>");

    // The size and line count pin the fixed styles part; a deliberate change to it has to update
    // both numbers.
    EXPECT_EQ(xlsx::kWorkbookStyles.size(), 3241u);
    EXPECT_EQ(std::count(xlsx::kWorkbookStyles.begin(), xlsx::kWorkbookStyles.end(), '\n'), 40);
    // A workbook without sheets is refused.
    EXPECT_FALSE(xlsx::write_xlsx_workbook({}).has_value());

    const std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><worksheet "
                              "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                              "<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"inlineStr\"><is><t>x</t></is></c></row>"
                              "</sheetData></worksheet>";
    // The sheet name is passed raw and the writer escapes it: the reader returns it unchanged,
    // while the stored part holds the escaped form. The sheet body is passed as finished XML.
    auto one = xlsx::write_xlsx_workbook({{"A&B<C>", sheet}});
    ASSERT_TRUE(one.has_value());
    // An empty string from the check means that it found no problem.
    EXPECT_EQ(testing::independent_check(*one, 1), "");
    testing::ReadWorkbook read = testing::read_workbook(*one);
    EXPECT_EQ(read.sheet_names, std::vector<std::string>{"A&B<C>"});
    EXPECT_NE(read.parts["xl/workbook.xml"].find("name=\"A&amp;B&lt;C&gt;\" sheetId=\"1\" r:id=\"rId1\""),
              std::string::npos);
    // Sheets take the relationship ids from rId1 and the styles take the next one: rId2 with one
    // sheet, rId3 with two.
    EXPECT_NE(read.parts["xl/_rels/workbook.xml.rels"].find("Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
                                                             "officeDocument/2006/relationships/styles\" Target=\"styles.xml\""),
              std::string::npos);
    EXPECT_EQ(read.parts["_rels/.rels"].size(), 300u);
    EXPECT_EQ(read.parts["xl/styles.xml"], xlsx::kWorkbookStyles);
    EXPECT_EQ(std::count(read.parts["[Content_Types].xml"].begin(), read.parts["[Content_Types].xml"].end(), '\n'), 7);
    ASSERT_EQ(read.sheets.size(), 1u);
    EXPECT_EQ(read.sheets[0].text("A1"), "x");

    auto two = xlsx::write_xlsx_workbook({{"一", sheet}, {"二", sheet}});
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(testing::independent_check(*two, 2), "");
    read = testing::read_workbook(*two);
    EXPECT_EQ(read.sheet_names, (std::vector<std::string>{"一", "二"}));
    const std::string& rels = read.parts["xl/_rels/workbook.xml.rels"];
    EXPECT_NE(rels.find("Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                        "worksheet\" Target=\"worksheets/sheet2.xml\""),
              std::string::npos);
    EXPECT_NE(rels.find("Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\""),
              std::string::npos);
}

TEST(WorkbookWriter, RejectedRowsSheet) {
    // The first row has number 0 and two empty fields, the second an empty date; the reason with &
    // and < must survive escaping and reading back.
    std::vector<ImportErrorRow> rows{{0, "", "2026-01-01", "", "原因 & <理由>"}, {7, "E1", "", "夜班", "r"}};
    auto bytes = xlsx::write_xlsx_workbook({{"导入异常明细", import_errors_sheet(rows)}});
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(testing::independent_check(*bytes, 1), "");
    auto read = testing::read_workbook(*bytes);
    ASSERT_EQ(read.sheets.size(), 1u);
    const auto& s = read.sheets[0];
    // One header row plus the two errors, so the first error is in row 2.
    EXPECT_EQ(s.row_refs, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(s.text("E1"), "失败原因（修正后可重新导入）");
    EXPECT_EQ(s.style("E1"), 1);
    // Row number 0 is written as "0" and not treated as missing.
    EXPECT_EQ(s.text("A2"), "0");
    EXPECT_EQ(s.style("A2"), 4);
    // The empty field must still exist as a cell, since at() throws when it is absent, but it
    // holds no string and has style 0.
    EXPECT_FALSE(s.cells.at("B2").inline_string);
    EXPECT_EQ(s.style("B2"), 0);
    EXPECT_EQ(s.text("E2"), "原因 & <理由>");
    EXPECT_EQ(s.style("E2"), 7);
    EXPECT_EQ(s.text("A3"), "7");
    EXPECT_EQ(s.row_heights.at("2"), "24");
}

}  // namespace
}  // namespace tessaro::ta
