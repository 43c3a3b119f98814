// The day's frame: where "now" stands in the shift, the rule line, and how approved requests cover
// the duty time.
#include <gtest/gtest.h>

#include "engine_cases.hpp"
#include "ta_punches/engine/day_frame.hpp"

namespace tessaro::ta {
namespace {

using namespace cases;

// Runs from 22:00 to 06:00. The end is smaller than the start, so the crossing flag is what puts
// it on the next date; tolerances and break keep their defaults.
AttendanceRule night_shift() {
    AttendanceRule r;
    r.rule_source = "schedule";
    r.shift_name = "夜班";
    r.start_minute = 1320;
    r.end_minute = 360;
    r.crosses_midnight = true;
    return r;
}

// "Today" and "now" are given separately because a night shift still runs when the calendar date
// has moved on.
struct ClockCase {
    const char* name;
    AttendanceRule rule;
    std::string work_date, today;
    std::int64_t now;
    // Both false means that the shift is over.
    bool not_started, mid_shift;
};

TEST(DayClock, NowIsPlacedAgainstTheShift) {
    // The shift's end is exclusive: at 06:00 sharp the night shift is no longer running, and
    // likewise the day shift at 18:00. A day shift of today counts as mid-shift even at 07:00, two
    // hours before its start; "not started" is expected for the future date.
    const ClockCase cases[] = {
        {"night shift at 03:00 of the next date", night_shift(), std::string(kDay), std::string(kNextDay),
         at("03:00", kNextDay), false, true},
        {"night shift after its end", night_shift(), std::string(kDay), std::string(kNextDay), at("06:00", kNextDay),
         false, false},
        {"day shift of today before its start", AttendanceRule{}, std::string(kDay), std::string(kDay), at("07:00"),
         false, true},
        {"day shift of today after its end", AttendanceRule{}, std::string(kDay), std::string(kDay), at("18:00"), false,
         false},
        {"a past day shift", AttendanceRule{}, std::string(kDay), std::string(kNextDay), at("10:00", kNextDay), false,
         false},
        {"a future date before its midnight", AttendanceRule{}, std::string(kNextDay), std::string(kDay), at("20:00"),
         true, false},
    };
    for (const auto& c : cases) {
        AwayPolicy policy;
        DayContext day = make_day_context(c.rule, policy, c.work_date, c.today, c.now, {});
        EXPECT_EQ(day.not_started, c.not_started) << c.name;
        EXPECT_EQ(day.is_mid_shift, c.mid_shift) << c.name;
    }
}

// Month 13 cannot be parsed. The fallback is a shift from 0 to 32400 s, which is nine hours, with
// the cutoff 300 s earlier for the five minutes of grace, and no lunch.
TEST(DayClock, AnUnparsableDateStartsAtZeroAndLastsNineHours) {
    AttendanceRule rule;
    AwayPolicy policy;
    DayContext day = make_day_context(rule, policy, "2024-13-01", "2024-03-05", at("12:00", kNextDay), {});
    EXPECT_EQ(day.shift_start, 0);
    EXPECT_EQ(day.shift_end, 32400);
    EXPECT_EQ(day.early_cutoff, 32400 - 300);
    EXPECT_FALSE(day.lunch.applies);
    // The same date goes through the whole evaluation, which must end in an ordinary status
    // instead of failing.
    DailyResult r = Day{.work_date = "2024-13-01"}.run();
    EXPECT_EQ(r.status, "absent");
}

TEST(RuleLine, NamesTheSourceTheShiftAndItsTolerances) {
    AttendanceRule fallback;
    EXPECT_EQ(rule_line(fallback),
              "规则来源：系统兜底白班 · 标准白班（09:00–18:00，休息 60 分，迟到宽限 10 分，早退宽限 5 分，旷工线 120 分）");
    // On a rest day the rest label takes the place of the shift's name, but the hours and
    // tolerances are still printed.
    AttendanceRule rest = night_shift();
    rest.is_rest_day = true;
    EXPECT_EQ(rule_line(rest),
              "规则来源：个人当日排班 · 排休/节假日（22:00–06:00，休息 60 分，迟到宽限 10 分，早退宽限 5 分，旷工线 120 分）");
    // The last pair checks that an unknown source falls back to the built-in label.
    const std::pair<const char*, const char*> labels[] = {
        {"schedule", "个人当日排班"}, {"group", "考勤组默认规则"}, {"default_shift", "组织默认班次"},
        {"fallback", "系统兜底白班"}, {"other", "系统兜底白班"},
    };
    for (const auto& [source, label] : labels) {
        AttendanceRule r;
        r.rule_source = source;
        EXPECT_TRUE(rule_line(r).starts_with(std::string("规则来源：") + label + " · ")) << source;
    }
}

// Covered is the number of merged pieces inside the shift, while required and uncovered are
// seconds. Kind is nullopt when there is no request.
struct CoverageCase {
    const char* name;
    std::vector<ApprovedExcuse> excuses;
    std::optional<std::string_view> kind;
    std::size_t covered;
    std::int64_t required, uncovered;
    bool fully_excused;
};

TEST(Coverage, ApprovedRequestsCoverTheDutyTime) {
    // Shift 09:00-18:00 with the lunch 12:00-13:30 excluded: 27000 s of duty time.
    const CoverageCase cases[] = {
        {"no request", {}, std::nullopt, 0, 27000, 27000, false},
        {"leave to 17:40 leaves five percent or less", {excuse("leave", "09:00", "17:40")}, "leave", 1, 27000, 1200, true},
        {"leave to 17:00 leaves more", {excuse("leave", "09:00", "17:00")}, "leave", 1, 27000, 3600, false},
        {"touching requests merge", {excuse("leave", "12:00", "18:00"), excuse("leave", "09:00", "12:00")}, "leave", 1,
         27000, 0, true},
        {"trip in the shift outranks field in the evening",
         {excuse("field", "19:00", "21:00"), excuse("trip", "09:00", "18:00")}, "trip", 1, 27000, 0, true},
        {"the same in the other order", {excuse("trip", "09:00", "18:00"), excuse("field", "19:00", "21:00")}, "trip", 1,
         27000, 0, true},
        {"a request outside the shift decides the kind only", {excuse("field", "19:00", "21:00")}, "field", 0, 27000,
         27000, false},
    };
    // The rule and policy stay at their defaults, so the rows differ by their requests alone.
    AttendanceRule rule;
    AwayPolicy policy;
    for (const auto& c : cases) {
        DayContext day = make_day_context(rule, policy, kDay, kNextDay, at("12:00", kNextDay), c.excuses);
        Coverage cov = day_coverage(day);
        // A request that covers duty time wins over one that does not, in either list order;
        // without such a request, one outside the shift still names the kind.
        EXPECT_EQ(cov.excuse_kind, c.kind) << c.name;
        // Leaves that meet at 12:00 form one piece, and a request outside the shift adds none.
        EXPECT_EQ(cov.covered.size(), c.covered) << c.name;
        EXPECT_EQ(cov.required_seconds, c.required) << c.name;
        EXPECT_EQ(cov.uncovered_seconds, c.uncovered) << c.name;
        // Up to five percent of 27000 s, that is 1350 s, may stay uncovered. Leave to 17:40 misses
        // 1200 s and passes; leave to 17:00 misses 3600 s and fails.
        EXPECT_EQ(cov.fully_excused, c.fully_excused) << c.name;
    }
}

// The shift would run from 18:00 to 09:00 of the same date, so it has no duty time that could be
// covered.
TEST(Coverage, AShiftThatEndsBeforeItStartsIsDecidedByTheKindAlone) {
    AttendanceRule rule;
    rule.start_minute = 1080;
    rule.end_minute = 540;  // not marked as crossing midnight
    AwayPolicy policy;
    std::vector<ApprovedExcuse> excuses{excuse("field", "19:00", "20:00")};
    DayContext day = make_day_context(rule, policy, kDay, kNextDay, at("12:00", kNextDay), excuses);
    Coverage cov = day_coverage(day);
    EXPECT_TRUE(cov.uncovered.empty());
    // The required time is held at 1 second instead of zero or a negative length.
    EXPECT_EQ(cov.required_seconds, 1);
    EXPECT_TRUE(cov.fully_excused);
}

// The leave misses the last 1200 s of the shift, which is within the tolerance, so the day counts
// as excused without a punch. Approved overtime is still reported.
TEST(DayEvaluation, AFullyExcusedDayTakesTheExcuseKind) {
    Day d;
    d.excuses = {excuse("leave", "09:00", "17:40", "年假")};
    d.approved_overtime = 30;
    DailyResult r = d.run();
    EXPECT_EQ(r.status, "leave");
    EXPECT_EQ(r.presence_state, "excused");
    EXPECT_EQ(r.settlement_state, "settled");
    EXPECT_EQ(r.overtime_minutes, 30);
    EXPECT_EQ(r.formula_steps.back(), "全天已审批豁免生效，免判缺勤");
    EXPECT_TRUE(r.anomaly_flags.empty());
}

// The dates are set by hand because during() would make the work date today. The status is
// provisional here: missing_punch goes together with in_progress.
TEST(DayEvaluation, AFutureDayWithoutPunchesIsNotYetSettled) {
    Day d;
    d.work_date = std::string(kNextDay);
    d.today = std::string(kDay);
    d.now = at("20:00");
    DailyResult r = d.run();
    EXPECT_FALSE(r.is_mid_shift);
    EXPECT_EQ(r.status, "missing_punch");
    EXPECT_EQ(r.settlement_state, "in_progress");
    EXPECT_EQ(r.presence_state, "not_arrived");
    EXPECT_EQ(r.formula_steps.back(), "当日尚未到下班时间且暂无打卡，暂记未到岗（班后统一结算）");
}

// The punches are given out of order, so the engine has to sort them. Id 2 still being first
// afterwards shows that the caller's list was not touched.
TEST(DayEvaluation, InputsAreLeftUnchangedAndTheSameInputsGiveTheSameResult) {
    Day d;
    d.punches = {punch(2, "18:00", "out"), punch(1, "09:00", "in")};
    auto before = d.punches;
    DailyResult a = d.run();
    DailyResult b = d.run();
    EXPECT_EQ(d.punches[0].id, before[0].id);
    // Comparing the evidence covers the events, segments and formula lines in one step.
    EXPECT_EQ(a.evidence, b.evidence);
    EXPECT_EQ(a.status, "normal");
}

}  // namespace
}  // namespace tessaro::ta
