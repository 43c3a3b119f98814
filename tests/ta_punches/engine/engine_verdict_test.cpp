// Minutes, status and settlement: lateness, early leaving, overtime, work minutes and the verdict of
// excused days, rest days, days without captures and days with captures.
#include <gtest/gtest.h>

#include <functional>

#include "engine_cases.hpp"

namespace tessaro::ta {
namespace {

using namespace cases;

// Builds an arrival and, unless out is empty, a sign-out with ids 1 and 2. The edit runs last,
// after the punches are in place, so a case can change the rule, insert captures between the two
// or replace the list altogether. Captures added by an edit need ids of their own.
Day worked(std::string_view in, std::string_view out, std::function<void(Day&)> edit = {}) {
    Day d;
    d.punches = {punch(1, in, "in")};
    if (!out.empty()) d.punches.push_back(punch(2, out, "out"));
    if (edit) edit(d);
    return d;
}

// One row of a verdict table. The numbers are whole minutes in the order late, early, overtime,
// work, so a row ending in 0, 6, 0, 474 means six minutes of early leaving and 474 of work. An
// empty line means that the explanation is not checked, not that it must be empty.
struct VerdictCase {
    const char* name;
    Day day;
    std::string_view status, presence, settlement;
    std::int32_t late, early, overtime, work;
    std::vector<std::string> flags;
    std::string line = "";  // when given, the last explanation line
};

// Runs the case's day and checks every figure of the verdict, and the last explanation line when
// the case names one.
void expect_verdict(const VerdictCase& c) {
    // EXPECT is used throughout rather than ASSERT, so one wrong figure does not hide the others
    // of the same row, and the case name tells which row failed.
    DailyResult r = c.day.run();
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.presence_state, c.presence) << c.name;
    EXPECT_EQ(r.settlement_state, c.settlement) << c.name;
    EXPECT_EQ(r.late_minutes, c.late) << c.name;
    EXPECT_EQ(r.early_leave_minutes, c.early) << c.name;
    EXPECT_EQ(r.overtime_minutes, c.overtime) << c.name;
    EXPECT_EQ(r.work_minutes, c.work) << c.name;
    // The vectors are compared element by element, so the order in which the flags are raised is
    // part of what is checked.
    EXPECT_EQ(r.anomaly_flags, c.flags) << c.name;
    // Only the last step is compared, so a row pins down the line that closes the explanation.
    // Calling back() needs at least one step, which holds for a row that names a line.
    if (!c.line.empty()) {
        EXPECT_EQ(r.formula_steps.back(), c.line) << c.name;
    }
}

TEST(Verdict, WorkingDaysWithCaptures) {
    // Unless a row edits it, the shift runs 09:00 to 18:00 with a 60-minute break. 09:10:00 to
    // 18:00 is 530 minutes, less 60 gives 470; one second later the span is 529 full minutes and
    // work drops to 469. Grace decides whether a deviation counts, not how much: leaving at 17:54
    // misses the 17:55 cutoff by one minute but is charged 6, measured from 18:00. Overtime
    // minutes and the overtime status have different limits: 31 minutes are recorded while the day
    // stays normal, 60 change the status.
    const VerdictCase cases[] = {
        {"on time at the end of the grace", worked("09:10:00", "18:00"), "normal", "off_duty", "settled", 0, 0, 0, 470,
         {}, "准时到岗：首次有效进入 09:10:00"},
        {"one second past the grace", worked("09:10:01", "18:00"), "late", "off_duty", "settled", 10, 0, 0, 469,
         {"late"}, "迟到判定：到岗 09:10:01 晚于 09:00:00（宽限 10 分），迟到 10 分 1 秒（旷工线 120 分）"},
        {"a flexible start moves the expected arrival", worked("10:45", "18:00", [](Day& d) {
             // The 90 flexible minutes shift the expected arrival from 09:00 to 10:30, so 10:45 is
             // 15 minutes late. With a minimum of zero, the 375 minutes worked cannot be found too
             // short.
             d.rule.flexible_minutes = 90;
             d.rule.min_work_minutes = 0;
         }),
         "late", "off_duty", "settled", 15, 0, 0, 375, {"late"},
         "迟到判定：到岗 10:45:00 晚于 10:30:00（宽限 10 分），迟到 15 分 0 秒（旷工线 120 分）"},
        {"a morning leave moves the expected arrival",
         worked("11:05", "18:00", [](Day& d) { d.excuses = {excuse("leave", "09:00", "11:00")}; }), "normal", "off_duty",
         "settled", 0, 0, 0, 355, {}, "准时到岗：首次有效进入 11:05:00"},
        {"leaving inside the early grace", worked("09:00", "17:56"), "normal", "off_duty", "settled", 0, 0, 0, 476, {}},
        {"leaving before the cutoff counts from the end", worked("09:00", "17:54"), "early_leave", "off_duty",
         "settled", 0, 6, 0, 474, {"early_leave"},
         "早退判定：末次有效离开 17:54:00 早于下班 18:00:00（宽限 5 分），早退 6 分"},
        {"an afternoon leave moves the expected leaving",
         worked("09:00", "16:00", [](Day& d) { d.excuses = {excuse("leave", "16:00", "18:00")}; }), "normal", "off_duty",
         "settled", 0, 0, 0, 360, {}},
        {"late and early", worked("09:30", "17:00"), "late_and_early", "off_duty", "settled", 30, 60, 0, 390,
         {"late", "early_leave"}, "早退判定：末次有效离开 17:00:00 早于下班 18:00:00（宽限 5 分），早退 60 分"},
        {"staying to the overtime threshold earns none", worked("09:00", "18:30:00"), "normal", "off_duty", "settled",
         0, 0, 0, 510, {}},
        {"a minute past it counts from the shift end", worked("09:00", "18:31:00"), "normal", "off_duty", "settled", 0,
         0, 31, 511, {}},
        {"an hour of overtime", worked("09:00", "19:00"), "overtime", "off_duty", "settled", 0, 0, 60, 540, {}},
        {"a part minute of overtime is dropped", worked("09:00", "19:00:30"), "overtime", "off_duty", "settled", 0, 0,
         60, 540, {}},
        {"approved overtime counts on a working day",
         worked("09:00", "18:00", [](Day& d) { d.approved_overtime = 90; }), "overtime", "off_duty", "settled", 0, 0, 90,
         480, {}},
        {"the absence line in automatic mode", worked("11:00", "18:00"), "absent", "off_duty", "settled", 120, 0, 0,
         360, {"late", "suspected_absent"}, "因迟到 120 分 ≥ 120 分旷工线，按自动判定记为旷工"},
        {"the absence line in review mode",
         worked("11:00", "18:00", [](Day& d) { d.rule.absent_review_mode = "review"; }), "late", "off_duty",
         "pending_review", 120, 0, 0, 360, {"late", "suspected_absent"},
         "迟到 120 分达到 120 分阈值，按复核模板标记「疑似旷工待人工复核」（不直接终判）"},
        {"an absence line of zero catches every day",
         worked("09:00", "18:00", [](Day& d) { d.rule.absent_after_minutes = 0; }), "absent", "off_duty", "settled", 0,
         0, 0, 480, {"late", "suspected_absent"}, "因迟到 0 分 ≥ 0 分旷工线，按自动判定记为旷工"},
        {"an arrival without sign-out on a past day", worked("09:00", ""), "missing_punch", "off_duty", "settled", 0, 0,
         0, 0, {"missing_sign_out"}, "已过下班时间但缺少有效签退记录，标记缺下班卡"},
        {"an arrival alone when no sign-out is required",
         worked("09:00", "", [](Day& d) { d.rule.require_sign_out = false; }), "normal", "off_duty", "settled", 0, 0, 0,
         0, {}, "准时到岗：首次有效进入 09:00:00"},
        {"an arrival during the shift", worked("09:00", "", [](Day& d) { d.during("11:00"); }), "normal", "on_duty",
         "in_progress", 0, 0, 0, 0, {}, "当前处于班中（未到下班时间），暂不结算早退或下班缺卡"},
        {"exits only", worked("09:00", "", [](Day& d) { d.punches = {punch(1, "18:00", "out")}; }), "missing_punch",
         "not_arrived", "settled", 0, 0, 0, 0, {"missing_sign_in"}, "缺少上班入口打卡记录"},
        {"six hours on a six-hour shift against 480 minimum",
         worked("09:00", "15:00", [](Day& d) { d.rule.end_minute = 900; }), "early_leave", "off_duty", "settled", 0, 0,
         0, 300, {"insufficient_work_hours"}},
        {"work below the limit without a short span",
         worked("09:00", "18:00", [](Day& d) {
             // The away from 14:00 to 15:00 is taken from work: 540 less the 60-minute break less
             // 60 away is 420. The 300-minute threshold keeps this hour from raising an away flag,
             // so the insufficient hours stand alone and the status stays normal.
             d.policy.deduct_from_work_minutes = true;
             d.policy.threshold_minutes = 300;
             // The two insertions keep the list in time order: the exit goes between arrival and
             // sign-out, and the return then goes to index 2, right behind that exit.
             d.punches.insert(d.punches.begin() + 1, punch(3, "14:00", "out"));
             d.punches.insert(d.punches.begin() + 2, punch(4, "15:00", "in"));
         }),
         "normal", "off_duty", "settled", 0, 0, 0, 420, {"insufficient_work_hours"}},
        {"no minimum check when a request touches the shift",
         worked("09:00", "15:00", [](Day& d) {
             // Minute 900 is 15:00, so the sign-out is on time and work is 360 less 60, or 300
             // minutes. The same day without the request is flagged for insufficient hours in the
             // row for the six-hour shift; here half an hour of excuse inside the shift is enough
             // to lift that check.
             d.rule.end_minute = 900;
             d.excuses = {excuse("field", "14:00", "14:30")};
         }),
         "normal", "off_duty", "settled", 0, 0, 0, 300, {}},
    };
    for (const auto& c : cases) expect_verdict(c);
}

// The seed night shift: 22:00 to 06:30 of the next day, a break of 30 minutes.
Day night(std::vector<EnginePunch> punches) {
    Day d;
    d.rule.shift_name = "夜班";
    // Minute 1320 is 22:00 of the work date, while 390 is 06:30 and belongs to the following day
    // because crosses_midnight is set. The end is therefore numerically smaller than the start.
    d.rule.start_minute = 1320;
    d.rule.end_minute = 390;
    d.rule.crosses_midnight = true;
    d.rule.break_minutes = 30;
    d.rule.absent_after_minutes = 90;
    d.punches = std::move(punches);
    // Noon of the next day lies after the 06:30 end, so a night is settled unless a test moves now
    // back into the shift.
    d.now = at("12:00", kNextDay);
    return d;
}

TEST(Verdict, NightShiftsEndOnTheNextDay) {
    // The prefix +1 puts a capture on the day after the work date. 22:05 to 06:30 is 505 minutes,
    // less the 30-minute break gives 475, and the five minutes of delay stay within the grace.
    DailyResult full = night({punch(1, "22:05", "in"), punch(2, "+1 06:30", "out")}).run();
    EXPECT_EQ(full.status, "normal");
    EXPECT_EQ(full.work_minutes, 475);
    EXPECT_EQ(full.early_leave_minutes, 0);

    DailyResult early = night({punch(1, "22:00", "in"), punch(2, "+1 05:00", "out")}).run();
    EXPECT_EQ(early.status, "early_leave");
    EXPECT_EQ(early.early_leave_minutes, 90);
    EXPECT_EQ(early.formula_steps.back(), "早退判定：末次有效离开 05:00:00 早于下班 06:30:00（宽限 5 分），早退 90 分");

    // Overtime is measured from the 06:30 end on the next day: 07:35 gives 65 minutes. The ten
    // minutes before 22:00 add nothing to it.
    DailyResult overtime = night({punch(1, "21:50", "in"), punch(2, "+1 07:35", "out")}).run();
    EXPECT_EQ(overtime.status, "overtime");
    EXPECT_EQ(overtime.overtime_minutes, 65);

    Day running = night({punch(1, "22:03", "in")});
    // The calendar has already moved to the next day while the shift of the previous work date is
    // still running. Both today and now are set, so the test shows that mid-shift depends on the
    // shift's end and not on the work date being today.
    running.today = std::string(kNextDay);
    running.now = at("03:00", kNextDay);
    DailyResult r = running.run();
    EXPECT_TRUE(r.is_mid_shift);
    EXPECT_EQ(r.presence_state, "on_duty");
    EXPECT_EQ(r.settlement_state, "in_progress");
    EXPECT_EQ(r.status, "normal");
    // The rule line comes first in the explanation, so front() reads it whatever steps follow.
    EXPECT_EQ(r.formula_steps.front(),
              "规则来源：系统兜底白班 · 夜班（22:00–06:30，休息 30 分，迟到宽限 10 分，早退宽限 5 分，旷工线 90 分）");

    Day absent = night({});
    // The same empty night is judged twice with only now changed. At 07:00 the 06:30 end has
    // passed and the verdict is final; at 06:00 the missing arrival is only provisional.
    absent.now = at("07:00", kNextDay);
    absent.today = std::string(kNextDay);
    EXPECT_EQ(absent.run().status, "absent");
    absent.now = at("06:00", kNextDay);
    EXPECT_EQ(absent.run().status, "missing_punch");  // the shift still runs
}

TEST(Verdict, LatenessIsKeptInSeconds) {
    DailyResult r = worked("09:10:01", "18:00").run();
    // 601 is ten minutes and one second. The minute figure drops the odd second, so the seconds
    // are needed to tell this arrival from one exactly on the ten-minute grace, and the evidence
    // must carry the same value.
    EXPECT_EQ(r.late_seconds, 601);
    EXPECT_EQ(r.evidence["late_seconds"], 601);
}

struct WorkCase {
    const char* name;
    Day day;
    std::int32_t work;
    std::string line;
};

TEST(Verdict, WorkMinutesFollowTheWorkHoursMode) {
    // Makes an edit that sets the work hours mode first and then applies further changes.
    auto mode = [](std::string m, std::function<void(Day&)> more = {}) {
        // Both values are captured by copy because the returned function is called after the
        // parameters of mode are gone; references would dangle.
        return [m, more](Day& d) {
            d.policy.work_hours_mode = m;
            if (more) more(d);
        };
    };
    // A twenty-minute away between the day's first entry and an 18:00 sign-out, deducted from work.
    auto away_and_deduct = [](Day& d) {
        d.policy.deduct_from_work_minutes = true;
        // Keeps the arrival the row gave, 09:00 or 09:05, and drops its sign-out, so that the
        // exit, the return and the new sign-out can be appended in time order without a duplicate.
        d.punches.resize(1);
        d.punches.insert(d.punches.end(), {punch(2, "10:00", "out"), punch(3, "10:20", "in"), punch(4, "18:00", "out")});
    };
    // The break grows with the span: 180 minutes lose nothing, 210 lose 30 and 540 lose the full
    // 60. With the away deducted, 540 less 60 less 20 is 460.
    const WorkCase cases[] = {
        {"three hours keep their break", worked("09:00", "12:00"), 180,
         "工时计算（span）：首末跨度 09:00–12:00 共 180 分，扣休息 0 分 = 180 分"},
        {"beyond three hours the break is taken", worked("09:00", "12:30"), 180,
         "工时计算（span）：首末跨度 09:00–12:30 共 210 分，扣休息 30 分 = 180 分"},
        {"a full day loses the whole break", worked("09:00", "18:00"), 480,
         "工时计算（span）：首末跨度 09:00–18:00 共 540 分，扣休息 60 分 = 480 分"},
        {"span with the away deducted", worked("09:00", "18:00", away_and_deduct), 460,
         "工时计算（span）：首末跨度 09:00–18:00 共 540 分，扣休息 60 分，扣未豁免离岗 20 分 = 460 分"},
        {"planned shift less absence", worked("09:05", "18:00", mode("shift_minus_absence", [&](Day& d) {
                                                  // Without grace the arrival at 09:05 counts as five
                                                  // minutes late. The planned 480 minutes less those 5
                                                  // and the 20 away give 455.
                                                  d.rule.grace_late_minutes = 0;
                                                  away_and_deduct(d);
                                              })),
         455, "工时计算（shift_minus_absence）：首末跨度 09:05–18:00 共 535 分，扣休息 60 分，扣未豁免离岗 20 分 = 455 分"},
        {"presence stretches less lunch", worked("09:00", "18:00", mode("presence_sum", [](Day& d) {
                                                      // The stretches are 09:00 to 10:00 with 60 minutes
                                                      // and 10:20 to 18:00 with 460. Of these 520 minutes
                                                      // the lunch window from 12:00 to 13:30 takes 90,
                                                      // which leaves 430.
                                                      d.punches = {punch(1, "09:00", "in"), punch(2, "10:00", "out"),
                                                                   punch(3, "10:20", "in"), punch(4, "18:00", "out")};
                                                  })),
         430, "工时计算（presence_sum）：首末跨度 09:00–18:00 共 540 分，扣休息 60 分 = 430 分"},
        {"an unknown mode counts as span", worked("09:00", "18:00", mode("hours")), 480,
         "工时计算（hours）：首末跨度 09:00–18:00 共 540 分，扣休息 60 分 = 480 分"},
    };
    for (const auto& c : cases) {
        DailyResult r = c.day.run();
        EXPECT_EQ(r.work_minutes, c.work) << c.name;
        // The work line is searched by its prefix because lateness or early-leave lines can follow
        // it, so its position is not fixed.
        auto it = std::find_if(r.formula_steps.begin(), r.formula_steps.end(),
                               [](const std::string& s) { return s.starts_with("工时计算"); });
        // ASSERT ends the test here when no work line exists; the next statement would otherwise
        // dereference the end iterator.
        ASSERT_NE(it, r.formula_steps.end()) << c.name;
        EXPECT_EQ(*it, c.line) << c.name;
    }
}

TEST(Verdict, RestDays) {
    auto rest = [](Day& d) { d.rule.is_rest_day = true; };
    // On a rest day the work itself becomes overtime once there is enough of it: 90 minutes count
    // in full, 50 earn none. From 12:00 to 18:00, 360 minutes less the 60-minute break make 300 of
    // both work and overtime.
    const VerdictCase cases[] = {
        {"ninety minutes of work is overtime", worked("10:00", "11:30", rest), "overtime", "rest", "settled", 0, 0, 90,
         90, {}},
        {"fifty minutes stays a rest day", worked("10:00", "10:50", rest), "rest", "rest", "settled", 0, 0, 0, 50, {}},
        {"approved overtime without punches", worked("10:00", "", [&](Day& d) {
             rest(d);
             // Removes the arrival that worked() has put in, so the 120 approved minutes are the
             // only source of overtime.
             d.punches.clear();
             d.approved_overtime = 120;
         }),
         "overtime", "rest", "settled", 0, 0, 120, 0, {}},
        {"at work during the shift", worked("10:00", "", [&](Day& d) {
             rest(d);
             d.during("11:00");
         }),
         "rest", "on_duty", "in_progress", 0, 0, 0, 0, {}},
        {"late arrival is not measured on a rest day", worked("12:00", "18:00", rest), "overtime", "rest", "settled", 0,
         0, 300, 300, {}},
    };
    for (const auto& c : cases) expect_verdict(c);
}

TEST(Verdict, WorkingDaysWithoutCaptures) {
    Day none;
    none.punches.clear();
    // Each call changes its own copy of the empty day, so one row's settings cannot leak into
    // another.
    auto edit = [&](std::function<void(Day&)> f) {
        Day d = none;
        f(d);
        return d;
    };
    const VerdictCase cases[] = {
        {"absent in automatic mode", none, "absent", "not_arrived", "settled", 0, 0, 0, 0, {"no_attendance_evidence"},
         "全天无出勤记录，按自动判定模式记为旷工"},
        {"suspected in review mode", edit([](Day& d) { d.rule.absent_review_mode = "review"; }), "absent", "not_arrived",
         "pending_review", 0, 0, 0, 0, {"no_attendance_evidence", "suspected_absent"},
         "全天无出勤记录，按人工复核模式标记「疑似旷工待复核」"},
        {"a partial leave in automatic mode",
         edit([](Day& d) { d.excuses = {excuse("leave", "09:00", "12:00"), excuse("leave", "15:00", "16:00")}; }),
         "absent", "not_arrived", "settled", 0, 0, 0, 0, {"partial_excuse_uncovered", "no_attendance_evidence"},
         "部分假勤未覆盖时段无出勤记录，按自动判定模式记为旷工"},
        {"a partial leave in review mode", edit([](Day& d) {
             // The leave ends at 17:00 and leaves the last hour of the shift uncovered. That is
             // enough to judge the day as without attendance, and review mode only leaves the
             // settlement pending.
             d.rule.absent_review_mode = "review";
             d.excuses = {excuse("leave", "09:00", "17:00")};
         }),
         "absent", "not_arrived", "pending_review", 0, 0, 0, 0,
         {"partial_excuse_uncovered", "no_attendance_evidence", "suspected_absent"},
         "部分假勤未覆盖时段无出勤记录，按人工复核模式标记「疑似旷工待复核」"},
        {"not yet over", edit([](Day& d) { d.during("10:00"); }), "missing_punch", "not_arrived", "in_progress", 0, 0, 0,
         0, {}, "当日尚未到下班时间且暂无打卡，暂记未到岗（班后统一结算）"},
        {"approved overtime does not count", edit([](Day& d) { d.approved_overtime = 60; }), "absent", "not_arrived",
         "settled", 0, 0, 0, 0, {"no_attendance_evidence"}},
        {"captures outside the window count as none", edit([](Day& d) {
             // Minute 480 is 08:00, so the capture at 07:00 is dropped and the day is judged as if
             // it had no punches.
             d.rule.capture_start_minute = 480;
             d.punches = {punch(1, "07:00", "in")};
         }),
         "absent", "not_arrived", "settled", 0, 0, 0, 0, {"no_attendance_evidence"}},
    };
    for (const auto& c : cases) expect_verdict(c);
}

TEST(Verdict, ThePartlyExcusedLineListsTheUncoveredSpans) {
    Day d;
    d.excuses = {excuse("leave", "09:00", "12:00"), excuse("leave", "15:00", "16:00")};
    DailyResult r = d.run();
    // The size is asserted before index 1 is read. The steps are the rule line, the uncovered
    // spans and the verdict.
    ASSERT_EQ(r.formula_steps.size(), 3u);
    // The leaves take 09:00 to 12:00 and 15:00 to 16:00, and lunch until 13:30 is not owed either.
    // What remains is 90 and 120 minutes, together 210.
    EXPECT_EQ(r.formula_steps[1],
              "已审批假勤仅覆盖部分班次，未覆盖应勤时段 13:30–15:00、16:00–18:00（共 210 分钟）无出勤记录");
}

TEST(Verdict, ExplanationLinesKeepTheirOrder) {
    Day d;
    // The 30-minute away exceeds the single limit of 15 and is flagged, but it is not deducted
    // from work here: 09:20 to 17:30 is 490 minutes, less the 60-minute break gives 430.
    d.punches = {punch(1, "09:20", "in"), punch(2, "10:00", "out"), punch(3, "10:30", "in"), punch(4, "17:30", "out")};
    DailyResult r = d.run();
    const std::vector<std::string> expected = {
        "规则来源：系统兜底白班 · 标准白班（09:00–18:00，休息 60 分，迟到宽限 10 分，早退宽限 5 分，旷工线 120 分）",
        "班内离岗统计：有效离岗 1 段，累计净离岗 30 分（1800 秒），已扣除午休 12:00–13:30，触发离岗异常（单次阈值 15 分）",
        "工时计算（span）：首末跨度 09:20–17:30 共 490 分，扣休息 60 分 = 430 分",
        "迟到判定：到岗 09:20:00 晚于 09:00:00（宽限 10 分），迟到 20 分 0 秒（旷工线 120 分）",
        "早退判定：末次有效离开 17:30:00 早于下班 18:00:00（宽限 5 分），早退 30 分",
    };
    EXPECT_EQ(r.formula_steps, expected);
    // Flags follow the order of the steps that raise them: away first, then late, then early
    // leaving.
    EXPECT_EQ(r.anomaly_flags, (std::vector<std::string>{"away_exceeded", "late", "early_leave"}));
    EXPECT_EQ(r.status, "late_and_early");
}

}  // namespace
}  // namespace tessaro::ta
