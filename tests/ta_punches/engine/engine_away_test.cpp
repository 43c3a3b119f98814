// Away segments: lunch, approved requests, thresholds, the shift's end, open aways and the day's sums.
#include <gtest/gtest.h>

#include "engine_cases.hpp"

namespace tessaro::ta {
namespace {

using namespace cases;

// An employee who arrives at 09:00, steps out and back as given, and signs out at 18:00.
Day away_day(std::string_view out, std::string_view back) {
    // The exit and the return carry different device names, neither of them the default, so a
    // swapped or borrowed name shows up in the table checks. The ids are fixed too: 2 is the exit
    // and 3 the return.
    Day d;
    d.punches = {punch(1, "09:00", "in"), punch(2, out, "out", "visual_terminal", "侧门"),
                 punch(3, back, "in", "visual_terminal", "大门"), punch(4, "18:00", "out")};
    return d;
}

// One away and the verdict expected of it. The day must yield exactly one segment, and
// exempt_reason is empty for a segment that is not exempted.
struct SegmentCase {
    const char* name;
    Day day;
    // Seconds. Raw is the whole span from exit to return; whatever it holds beyond net and lunch
    // was covered by a request. In the half-covered row, 3600 raw less 0 of lunch and 1800 of
    // field request leaves 1800 net.
    std::int64_t net, lunch, raw;
    std::string_view status;
    bool abnormal;
    std::string exempt_reason;
};

// Takes and returns the day by value, so calls nest inside a table row and leave other rows alone.
Day threshold(Day d, std::int32_t minutes) {
    d.policy.threshold_minutes = minutes;
    return d;
}

// Needed by the rows of zero and one second: under the usual 30 bounce seconds such a return would
// fold into a bounce and leave no segment to judge.
Day no_bounce(Day d) {
    d.policy.bounce_ignore_seconds = 0;
    return d;
}

// Appends, so nested calls build a list with the innermost request first. One row uses this to
// list a 10:30 trip ahead of a 10:00 field request and still expects the field label, which shows
// that start time decides and not list order.
Day excused(Day d, ApprovedExcuse e) {
    d.excuses.push_back(std::move(e));
    return d;
}

TEST(AwaySegments, OneSegmentIsMeasuredAndJudged) {
    // The threshold is inclusive: 900 s against 15 minutes is abnormal, 899 s is not. A net of
    // zero stays "returned" even with a threshold of 0. Lunch is cut out by overlap: 11:50 to
    // 12:20 is 1800 s, of which 1200 s lie after 12:00, leaving 600 s. In the last row 10800 s
    // lose 5400 s to the two leaves and 5400 s to lunch, and the reason shown is the leave, not
    // the lunch.
    const SegmentCase cases[] = {
        {"an away inside the lunch break", away_day("12:10", "13:00"), 0, 3000, 3000, "exempted", false,
         "午休时段（12:00–13:30）"},
        {"twenty minutes over a threshold of 15", away_day("10:00", "10:20"), 1200, 0, 1200, "abnormal", true, ""},
        {"twenty minutes under a threshold of 30", threshold(away_day("10:00", "10:20"), 30), 1200, 0, 1200,
         "returned", false, ""},
        {"one second short of the threshold is 14 whole minutes", away_day("10:00:00", "10:14:59"), 899, 0, 899,
         "returned", false, ""},
        {"exactly the threshold", away_day("10:00", "10:15"), 900, 0, 900, "abnormal", true, ""},
        {"one second with a threshold of 0", no_bounce(threshold(away_day("10:00:00", "10:00:01"), 0)), 1, 0, 1, "abnormal", true,
         ""},
        {"no time at all with a threshold of 0", no_bounce(threshold(away_day("10:00", "10:00"), 0)), 0, 0, 0, "returned", false,
         ""},
        {"partly across the lunch", away_day("11:50", "12:20"), 600, 1200, 1800, "returned", false, ""},
        {"a field request covers half", excused(away_day("10:00", "11:00"), excuse("field", "10:00", "10:30")), 1800, 0,
         3600, "abnormal", true, ""},
        {"a field request covers all", excused(away_day("10:00", "11:00"), excuse("field", "10:00", "11:00")), 0, 0,
         3600, "exempted", false, "已审批外出"},
        {"an annual leave covers all", excused(away_day("10:00", "11:00"), excuse("leave", "09:30", "11:30", "年假")), 0, 0,
         3600, "exempted", false, "已审批请假 (年假)"},
        {"a sub-type of blanks", excused(away_day("10:00", "11:00"), excuse("leave", "09:30", "11:30", "  ")), 0, 0,
         3600, "exempted", false, "已审批请假"},
        {"a trip named like its label", excused(away_day("10:00", "11:00"), excuse("trip", "10:00", "11:00", "已审批出差")),
         0, 0, 3600, "exempted", false, "已审批出差"},
        {"the earliest covering request names the exemption",
         excused(excused(away_day("10:00", "11:00"), excuse("trip", "10:30", "11:00")), excuse("field", "10:00", "10:30")),
         0, 0, 3600, "exempted", false, "已审批外出"},
        {"requests around the lunch leave only lunch uncovered",
         excused(excused(away_day("11:00", "14:00"), excuse("leave", "11:00", "12:00")), excuse("leave", "13:30", "14:00")),
         0, 5400, 10800, "exempted", false, "已审批请假"},
    };
    for (const auto& c : cases) {
        DailyResult r = c.day.run();
        // Must be an ASSERT, since the next line indexes the vector. A failure ends the test, so
        // the rows after it do not run.
        ASSERT_EQ(r.away_segments.size(), 1u) << c.name;
        const AwaySegment& s = r.away_segments[0];
        EXPECT_EQ(s.net_seconds, c.net) << c.name;
        // Whole minutes, rounded down: 899 s gives 14. The verdict rests on seconds instead, as
        // the one-second row shows by being abnormal with 0 minutes.
        EXPECT_EQ(s.duration_minutes, c.net / 60) << c.name;
        EXPECT_EQ(s.lunch_deducted_seconds, c.lunch) << c.name;
        EXPECT_EQ(s.raw_seconds, c.raw) << c.name;
        EXPECT_EQ(s.status, c.status) << c.name;
        EXPECT_EQ(s.is_abnormal, c.abnormal) << c.name;
        EXPECT_EQ(s.exempt_reason, c.exempt_reason) << c.name;
        EXPECT_FALSE(s.is_ongoing) << c.name;
        EXPECT_EQ(s.out_punch_id, 2) << c.name;
        EXPECT_EQ(s.in_punch_id, 3) << c.name;
        EXPECT_EQ(s.out_device_name, "侧门") << c.name;
        EXPECT_EQ(s.in_device_name, "大门") << c.name;
    }
}

// 12:10 to 13:00 lies wholly within lunch, so the segment raises the count to 1 while its net of 0
// adds nothing to the day's sum.
TEST(AwaySegments, AnExemptedAwayCountsButAddsNoAwayTime) {
    DailyResult r = away_day("12:10", "13:00").run();
    EXPECT_EQ(r.away_count, 1);
    EXPECT_EQ(r.away_net_seconds, 0);
    EXPECT_EQ(r.away_minutes, 0);
    EXPECT_FALSE(r.away_abnormal);
    EXPECT_EQ(r.formula_steps[1], "班内离岗统计：有效离岗 1 段，累计净离岗 0 分（0 秒），已扣除午休 12:00–13:30");
}

// The standard shift ends at 18:00. The first away straddles that end and the second begins an
// hour after it.
TEST(AwaySegments, OnlyTheShiftIsWatched) {
    Day d;
    d.punches = {punch(1, "09:00", "in"), punch(2, "17:50", "out"), punch(3, "18:30", "in"), punch(4, "19:00", "out"),
                 punch(5, "19:10", "in"), punch(6, "20:00", "out")};
    DailyResult r = d.run();
    ASSERT_EQ(r.away_segments.size(), 1u);  // the away that starts after the end is ignored
    // Net is cut at the shift's end, 17:50 to 18:00, while raw and the return time keep the real
    // span up to 18:30.
    EXPECT_EQ(r.away_segments[0].net_seconds, 600);
    EXPECT_EQ(r.away_segments[0].raw_seconds, 2400);
    EXPECT_EQ(r.away_segments[0].return_at, at("18:30"));

    // The same punches without the limit: the first away now counts its full 40 minutes and the
    // 19:00 one appears with its 10.
    d.policy.only_during_shift = false;
    r = d.run();
    ASSERT_EQ(r.away_segments.size(), 2u);
    EXPECT_EQ(r.away_segments[0].net_seconds, 2400);
    EXPECT_EQ(r.away_segments[1].net_seconds, 600);
}

// Three minutes lie above the bounce seconds, so the away survives folding, but below the 5
// minutes needed to be counted. The two sums therefore disagree on purpose: no away, yet 180 s of
// away time.
TEST(AwaySegments, ShortAwaysAddTimeWithoutCounting) {
    Day d = away_day("10:00", "10:03");
    d.policy.min_record_minutes = 5;
    DailyResult r = d.run();
    EXPECT_EQ(r.away_count, 0);
    EXPECT_EQ(r.away_net_seconds, 180);
    EXPECT_EQ(r.away_minutes, 3);
    EXPECT_EQ(r.formula_steps[1], "班内离岗统计：有效离岗 0 段，累计净离岗 3 分（180 秒），已扣除午休 12:00–13:30");
}

// Three aways of 25 minutes, none touching the lunch, so net equals raw. Each stays under the
// single threshold of 30 while their 75 minutes pass the daily 60.
TEST(AwaySegments, TheDailyThresholdMakesTheDayAbnormal) {
    Day d;
    d.punches = {punch(1, "09:00", "in"),  punch(2, "09:30", "out"), punch(3, "09:55", "in"), punch(4, "10:30", "out"),
                 punch(5, "10:55", "in"),  punch(6, "14:00", "out"), punch(7, "14:25", "in"), punch(8, "18:00", "out")};
    d.policy.threshold_minutes = 30;
    d.policy.daily_threshold_minutes = 60;
    DailyResult r = d.run();
    // This counts abnormal segments, so it stays 0 although the day as a whole is abnormal.
    EXPECT_EQ(r.away_abnormal_count, 0);
    EXPECT_EQ(r.away_minutes, 75);
    EXPECT_TRUE(r.away_abnormal);
    EXPECT_TRUE(r.evidence["away_summary"]["cumulative_abnormal"]);
    EXPECT_EQ(r.formula_steps[1],
              "班内离岗统计：有效离岗 3 段，累计净离岗 75 分（4500 秒），已扣除午休 12:00–13:30，触发离岗异常（单次阈值 30 分 / 累计阈值 60 分）");
    EXPECT_EQ(r.anomaly_flags, (std::vector<std::string>{"away_exceeded"}));

    // At the edge: two aways of 25 minutes and a third of the given length, none reaching 30 alone.
    struct EdgeCase {
        const char* name;
        const char* back;
        std::int32_t minutes;
        std::int64_t seconds;
        bool abnormal;
    };
    // Two aways give 50 minutes. A return at 14:10:00 adds 10 for exactly 3600 s, which already
    // triggers; 14:09:59 adds 599 s for 3599 s, which does not.
    const EdgeCase edges[] = {
        {"a day of exactly the daily threshold", "14:10:00", 60, 3600, true},
        {"a day one second short of it is 59 whole minutes", "14:09:59", 59, 3599, false},
    };
    for (const EdgeCase& c : edges) {
        // A fresh copy per row keeps the base day intact. Index 6 holds punch 7, the return of the
        // third away.
        Day e = d;
        e.punches[6] = punch(7, c.back, "in");
        DailyResult er = e.run();
        EXPECT_EQ(er.away_abnormal_count, 0) << c.name;
        EXPECT_EQ(er.away_net_seconds, c.seconds) << c.name;
        EXPECT_EQ(er.away_minutes, c.minutes) << c.name;
        EXPECT_EQ(er.away_abnormal, c.abnormal) << c.name;
        EXPECT_EQ(er.evidence["away_summary"]["cumulative_abnormal"], c.abnormal) << c.name;
        EXPECT_EQ(er.anomaly_flags, c.abnormal ? std::vector<std::string>{"away_exceeded"} : std::vector<std::string>{})
            << c.name;
    }
}

// With no return capture, "now" stands in as the end: 16:00 to 16:40 is 2400 s.
TEST(AwaySegments, AnOpenAwayIsMeasuredUpToNow) {
    Day d;
    d.punches = {punch(1, "09:00", "in"), punch(2, "16:00", "out")};
    d.during("16:40");
    DailyResult r = d.run();
    ASSERT_EQ(r.away_segments.size(), 1u);
    const AwaySegment& s = r.away_segments[0];
    EXPECT_TRUE(s.is_ongoing);
    // An open away keeps the status "ongoing" even when it is over the threshold; the abnormal
    // flag carries that verdict separately.
    EXPECT_EQ(s.status, "ongoing");
    EXPECT_TRUE(s.is_abnormal);
    EXPECT_EQ(s.raw_seconds, 2400);
    EXPECT_FALSE(s.in_punch_id);
    EXPECT_FALSE(s.return_at);
    EXPECT_EQ(r.presence_state, "away_ongoing");
    EXPECT_EQ(r.ongoing_away_minutes, 40);
    // The presence line takes index 1 here and pushes the statistics line to index 2, so a step's
    // index depends on which lines the day produces.
    EXPECT_EQ(r.formula_steps[1], "当前在岗状态：班内暂离未归（自 16:00:00 离开后尚无入口返岗记录；总跨度 40 分 → 净离岗 40 分 0 秒）");
    EXPECT_EQ(r.formula_steps[2],
              "班内离岗统计：有效离岗 1 段，累计净离岗 40 分（2400 秒），已扣除午休 12:00–13:30，触发离岗异常（单次阈值 15 分）");
}

// 11:30:15 to 14:00 is 8985 s, shown as 149 whole minutes. Less the 5400 s of lunch it leaves 3585
// s, which is 59 minutes 45 seconds.
TEST(AwaySegments, AnOpenAwayOverLunchNamesTheDeduction) {
    Day d;
    d.punches = {punch(1, "09:00", "in"), punch(2, "11:30:15", "out")};
    d.policy.exclude_lunch_break = true;
    d.during("14:00");
    DailyResult r = d.run();
    ASSERT_EQ(r.away_segments.size(), 1u);
    EXPECT_EQ(r.away_segments[0].lunch_deducted_seconds, 5400);
    EXPECT_EQ(r.formula_steps[1],
              "当前在岗状态：班内暂离未归（自 11:30:15 离开后尚无入口返岗记录；总跨度 149 分，已扣午休 90 分 → 净离岗 59 分 45 秒）");
}

// The 5-second return at 10:00 is a bounce; the hour from 11:00 would be a segment if the policy
// were enabled.
TEST(AwaySegments, ADisabledPolicyBuildsNoSegmentButStillCountsBounces) {
    Day d;
    d.punches = {punch(1, "09:00", "in"), punch(2, "10:00", "out"), punch(3, "10:00:05", "in"),
                 punch(4, "11:00", "out"), punch(5, "12:00", "in"), punch(6, "18:00", "out")};
    d.policy.enabled = false;
    DailyResult r = d.run();
    EXPECT_TRUE(r.away_segments.empty());
    EXPECT_EQ(r.away_count, 0);
    EXPECT_EQ(r.away_minutes, 0);
    EXPECT_EQ(r.bounce_ignored_count, 1);
    // No statistics line is written for a disabled policy, so the bounce line moves up to index 1.
    EXPECT_EQ(r.formula_steps[1], "短时折返去噪：忽略 1 次 <= 30 秒的短时折返（原始流水均已保留）");
    // Index 3 is the 11:00 exit. Captures are still classified as aways with the policy off; just
    // the segments built from them are missing.
    EXPECT_EQ(r.events[3].disposition, disposition::kAcceptedAwayOut);
}

// The same away that lunch exempts elsewhere now counts in full: 3000 s is 50 minutes, well over
// the threshold of 15.
TEST(AwaySegments, WithoutTheLunchExclusionTheStatisticsLineSaysNothingOfIt) {
    Day d = away_day("12:10", "13:00");
    d.policy.exclude_lunch_break = false;
    DailyResult r = d.run();
    EXPECT_EQ(r.away_segments[0].net_seconds, 3000);
    EXPECT_EQ(r.formula_steps[1], "班内离岗统计：有效离岗 1 段，累计净离岗 50 分（3000 秒），触发离岗异常（单次阈值 15 分）");
}

}  // namespace
}  // namespace tessaro::ta
