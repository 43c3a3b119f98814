// Capture classification: every capture's disposition and reason, arrival and sign-out, exit chains,
// returns, bounces, folded duplicates and the capture window.
#include <gtest/gtest.h>

#include "engine_cases.hpp"

namespace tessaro::ta {
namespace {

using namespace cases;
namespace d = disposition;

// A day and the outcome expected for it. Dispositions follow capture order, one per capture, so
// ignored and folded captures have to appear as well.
struct CaptureCase {
    const char* name;
    Day day;
    std::vector<std::string_view> dispositions;
    // Local times as HH:MM:SS; nullopt means that the day must have no arrival or no sign-out.
    std::optional<std::string_view> first_in, last_out;
    // A bounce counts once for its exit and return together. Effective equals the number of
    // accepted dispositions in the row, so orphans, folds and bounces stay out of it.
    std::int32_t folded = 0, bounces = 0, effective = 0;
};

// Keeps the punches in the order given and leaves the rest of the day at its defaults, a finished
// day on the standard shift.
Day with(std::vector<EnginePunch> punches) {
    Day d;
    d.punches = std::move(punches);
    return d;
}

// Works on its own copy, so it can wrap with() inside a table row.
Day bounce_seconds(Day day, std::int32_t seconds) {
    day.policy.bounce_ignore_seconds = seconds;
    return day;
}

// Day::during changes its object in place; this form works on a copy and returns it, which lets a
// row be written as one expression.
Day during(Day day, std::string_view time) {
    day.during(time);
    return day;
}

TEST(Captures, EachCaptureGetsItsDisposition) {
    // The bounce limit is inclusive: with 30 s, returns after 20 s and 30 s fold and one after 31
    // s does not, while 0 turns folding off. The early-leave cutoff is 18:00 less 5 minutes of
    // grace, so an exit at 17:58 signs out although "now" is 17:59. A day without a single in or
    // out is read by position: the first capture is the arrival and the last is the sign-out once
    // the shift is over. One in or out is enough to end that reading.
    const CaptureCase cases[] = {
        {"repeated entries and exits fold into the first of each",
         with({punch(1, "09:00", "in"), punch(2, "09:01", "in"), punch(3, "18:02", "out"), punch(4, "18:03", "out")}),
         {d::kAcceptedIn, d::kFoldedDuplicateIn, d::kAcceptedSignOut, d::kFoldedDuplicateOut},
         "09:00:00", "18:02:00", 2, 0, 2},
        {"a return within the bounce seconds is a bounce",
         bounce_seconds(with({punch(1, "09:00", "in"), punch(2, "12:00:00", "out"), punch(3, "12:00:20", "in"),
                              punch(4, "18:00", "out")}),
                        30),
         {d::kAcceptedIn, d::kIgnoredBounce, d::kIgnoredBounce, d::kAcceptedSignOut}, "09:00:00", "18:00:00", 0, 1, 2},
        {"a return at exactly the bounce seconds is still a bounce",
         bounce_seconds(with({punch(1, "09:00", "in"), punch(2, "12:00:00", "out"), punch(3, "12:00:30", "in"),
                              punch(4, "18:00", "out")}),
                        30),
         {d::kAcceptedIn, d::kIgnoredBounce, d::kIgnoredBounce, d::kAcceptedSignOut}, "09:00:00", "18:00:00", 0, 1, 2},
        {"a return one second past the bounce seconds is an away and a return",
         bounce_seconds(with({punch(1, "09:00", "in"), punch(2, "12:00:00", "out"), punch(3, "12:00:31", "in"),
                              punch(4, "18:00", "out")}),
                        30),
         {d::kAcceptedIn, d::kAcceptedAwayOut, d::kAcceptedReturnIn, d::kAcceptedSignOut}, "09:00:00", "18:00:00", 0, 0,
         4},
        {"without bounce folding it is an away and a return",
         bounce_seconds(with({punch(1, "09:00", "in"), punch(2, "12:00:00", "out"), punch(3, "12:00:20", "in"),
                              punch(4, "18:00", "out")}),
                        0),
         {d::kAcceptedIn, d::kAcceptedAwayOut, d::kAcceptedReturnIn, d::kAcceptedSignOut}, "09:00:00", "18:00:00", 0, 0,
         4},
        {"an exit during the shift is an away, not a sign-out",
         during(with({punch(1, "09:00", "in"), punch(2, "10:00", "out")}), "11:00"),
         {d::kAcceptedIn, d::kAcceptedAwayOut}, "09:00:00", std::nullopt, 0, 0, 2},
        {"an exit after the early-leave cutoff signs out while the shift still runs",
         during(with({punch(1, "09:00", "in"), punch(2, "17:58", "out")}), "17:59"),
         {d::kAcceptedIn, d::kAcceptedSignOut}, "09:00:00", "17:58:00", 0, 0, 2},
        {"only field captures are read without direction",
         with({punch(1, "09:00", "field"), punch(2, "13:00", "field"), punch(3, "18:10", "field")}),
         {d::kAcceptedAmbiguous, d::kFoldedDuplicateIn, d::kAcceptedAmbiguous}, "09:00:00", "18:10:00", 1, 0, 2},
        {"one entry makes field captures directional evidence",
         with({punch(1, "09:00", "in"), punch(2, "13:00", "field"), punch(3, "18:10", "auto")}),
         {d::kAcceptedIn, d::kAcceptedField, d::kAcceptedField}, "09:00:00", std::nullopt, 0, 0, 3},
        {"a field capture first is the arrival",
         with({punch(1, "09:00", "field"), punch(2, "18:00", "out")}),
         {d::kAcceptedField, d::kAcceptedSignOut}, "09:00:00", "18:00:00", 0, 0, 2},
        {"a single capture without direction is the arrival only", with({punch(1, "09:00", "auto")}),
         {d::kAcceptedAmbiguous}, "09:00:00", std::nullopt, 0, 0, 1},
        {"the last capture without direction waits during the shift",
         during(with({punch(1, "09:00", "auto"), punch(2, "10:00", "auto"), punch(3, "12:00", "auto")}), "13:00"),
         {d::kAcceptedAmbiguous, d::kFoldedDuplicateIn, d::kFoldedDuplicateIn}, "09:00:00", std::nullopt, 1, 0, 1},
        {"exits before the first entry end nothing",
         with({punch(1, "08:50", "out"), punch(2, "08:51", "out"), punch(3, "09:00", "in"), punch(4, "18:00", "out")}),
         {d::kOrphanOut, d::kFoldedDuplicateOut, d::kAcceptedIn, d::kAcceptedSignOut}, "09:00:00", "18:00:00", 1, 0, 2},
        {"only exits stand for the sign-out once the shift is over",
         with({punch(1, "17:00", "out"), punch(2, "18:00", "out")}), {d::kOrphanOut, d::kFoldedDuplicateOut},
         std::nullopt, "17:00:00", 1, 0, 0},
        {"only exits during the shift sign nothing out",
         during(with({punch(1, "10:00", "out")}), "11:00"), {d::kOrphanOut}, std::nullopt, std::nullopt, 0, 0, 0},
    };
    for (const auto& c : cases) {
        DailyResult r = c.day.run();
        // Comparing whole lists also catches a capture that was dropped or put in another order.
        EXPECT_EQ(dispositions(r), c.dispositions) << c.name;
        // A missing time is written as "-", so a time that is wrongly present or absent fails with
        // a readable difference, and no empty optional is dereferenced.
        EXPECT_EQ(r.first_in ? format_local_time(*r.first_in) : std::string("-"),
                  c.first_in ? std::string(*c.first_in) : std::string("-"))
            << c.name;
        EXPECT_EQ(r.last_out ? format_local_time(*r.last_out) : std::string("-"),
                  c.last_out ? std::string(*c.last_out) : std::string("-"))
            << c.name;
        // Not simply the number of folded dispositions: in the row where the last undirected
        // capture waits, two captures carry that disposition but the count is 1, as the waiting
        // one is left out.
        EXPECT_EQ(r.folded_event_count, c.folded) << c.name;
        EXPECT_EQ(r.bounce_ignored_count, c.bounces) << c.name;
        EXPECT_EQ(r.effective_event_count, c.effective) << c.name;
    }
}

// One long day passes through arrival, bounce, away, return and sign-out, because many reasons
// quote neighbouring captures: the length of the bounce, the time of the return or the number of
// repeats.
TEST(Captures, ReasonsExplainEachVerdict) {
    Day d = with({punch(1, "09:00", "in"), punch(2, "09:01", "in"), punch(3, "10:00", "out"), punch(4, "10:00:10", "in"),
                  punch(5, "12:00", "out"), punch(6, "12:01", "out"), punch(7, "12:30", "field"),
                  punch(8, "13:00", "in"), punch(9, "15:00", "auto"), punch(10, "18:02", "out"),
                  punch(11, "18:03", "out")});
    // Set explicitly because the bounce reason prints the limit.
    d.policy.bounce_ignore_seconds = 30;
    DailyResult r = d.run();
    // Entry i belongs to punch i + 1. The away runs from its first exit at 12:00 to the entry at
    // 13:00, hence 3600 s; neither the repeated exit at 12:01 nor the field capture at 12:30
    // restarts or ends it.
    const std::vector<std::string> expected = {
        "首次有效入口到岗",
        "已在岗状态下重复入口抓拍，已折叠",
        "短时折返（10 秒内返岗 <= 30 秒阈值），保留证据不计离岗",
        "与 10:00:00 离开构成 10 秒短时折返，不计离岗",
        "有效外出起点（至 13:00:00 返岗，期间折叠 1 次重复出）",
        "连续同向离开重复抓拍，已折叠（保留首次离开起点 12:00:00）",
        "外勤打卡留痕（外出期间记录，不视作返回公司工位，不中断当前离岗状态）",
        "外出返岗（距 12:00:00 外出共 3600 秒）",
        "班中非定向辅助打卡（保留证据）",
        "有效下班签退起点（已忽略后续 1 次重复抓拍至 18:03:00）",
        "连续同向离开重复抓拍，已折叠（保留首次离开起点 18:02:00）",
    };
    EXPECT_EQ(reasons(r), expected);
    ASSERT_TRUE(r.latest_exit_capture_time);
    // This is the last exit captured, folded or not, so it differs from the sign-out, which stays
    // at 18:02.
    EXPECT_EQ(format_local_time(*r.latest_exit_capture_time), "18:03:00");
}

// Short days for the wordings that the long one cannot reach, since they need a missing entry, an
// undirected day or a shift still running.
TEST(Captures, ReasonsOfTheOtherPaths) {
    struct ReasonCase {
        const char* name;
        Day day;
        std::vector<std::string> reasons;
    };
    // In the open away the repeat at 10:05 is named as the latest capture while the start stays
    // 10:00, and the auto capture at 10:30 does not count as a return. In the row opening with a
    // field capture, that capture is already the arrival, so the real entry at 11:00 is a repeat.
    // In the last row "now" is 11:00, so the final undirected capture is not yet a sign-out.
    const ReasonCase cases[] = {
        {"open away during the shift", during(with({punch(1, "09:00", "in"), punch(2, "10:00", "out"),
                                                    punch(3, "10:05", "out"), punch(4, "10:30", "auto")}),
                                              "11:00"),
         {"首次有效入口到岗", "班中暂离起点（最新抓拍 10:05:00，折叠 1 次；未到下班时间不提前结算早退）",
          "连续同向离开重复抓拍，已折叠（保留首次离开起点 10:00:00）", "非定向辅助打卡（外出期间记录，不视作门禁返岗）"}},
        {"exits before any entry", with({punch(1, "08:00", "out"), punch(2, "08:01", "out")}),
         {"无前置入口记录的离开事件，不臆测为到岗", "无前置入口记录的连续离开重复抓拍，已折叠（首条 08:00:00）"}},
        {"first field and auto captures", with({punch(1, "09:00", "field"), punch(2, "10:00", "field"),
                                                punch(3, "11:00", "in")}),
         {"首次外勤打卡到岗", "班中外勤留痕打卡（保留证据，不改变门禁在岗状态）", "已在岗状态下重复入口抓拍，已折叠"}},
        {"first auto capture in directional mode", with({punch(1, "09:00", "auto"), punch(2, "18:00", "out")}),
         {"首次非定向打卡到岗", "有效下班签退起点"}},
        {"field capture during an away", with({punch(1, "09:00", "in"), punch(2, "10:00", "out"),
                                               punch(3, "10:30", "field"), punch(4, "11:00", "in")}),
         {"首次有效入口到岗", "有效外出起点（至 11:00:00 返岗）", "外勤打卡留痕（外出期间记录，不视作返回公司工位，不中断当前离岗状态）",
          "外出返岗（距 10:00:00 外出共 3600 秒）"}},
        {"captures without direction", with({punch(1, "09:00", "auto"), punch(2, "12:00", "auto"),
                                             punch(3, "18:00", "auto")}),
         {"非定向打卡首条记为到岗", "中间非定向重复打卡", "非定向打卡末条记为签退"}},
        {"the interim last capture", during(with({punch(1, "09:00", "auto"), punch(2, "10:00", "auto")}), "11:00"),
         {"非定向打卡首条记为到岗", "班中非定向记录，未到下班时间暂不结算签退"}},
    };
    // reasons() copies the strings, so its list stays valid after the temporary result is gone.
    for (const auto& c : cases) EXPECT_EQ(reasons(c.day.run()), c.reasons) << c.name;
}

// The punches are handed over in reverse. Time sorts first, which puts 9 last, and the id breaks
// the tie at 09:00, so 2 becomes the arrival ahead of 3.
TEST(Captures, CapturesOfTheSameSecondKeepTheOrderOfTheirIds) {
    Day d = with({punch(9, "18:00", "out"), punch(3, "09:00", "in"), punch(2, "09:00", "in")});
    DailyResult r = d.run();
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[0].id, 2);
    EXPECT_EQ(r.events[1].id, 3);
    EXPECT_EQ(r.events[2].id, 9);
    // The local variable d does not hide the namespace alias here: a name before :: is looked up
    // among namespaces and types, not variables.
    EXPECT_EQ(r.events[0].disposition, d::kAcceptedIn);
}

TEST(Captures, TheCaptureWindowIncludesItsBounds) {
    Day d = with({punch(1, "06:59:59", "in"), punch(2, "07:00", "in"), punch(3, "18:30:00", "out"),
                  punch(4, "18:30:01", "out")});
    // Minutes from local midnight: 420 is 07:00 and 1110 is 18:30. The first and last punches lie
    // one second outside, which shows that the bounds are compared in seconds.
    d.rule.capture_start_minute = 420;
    d.rule.capture_end_minute = 1110;
    DailyResult r = d.run();
    EXPECT_EQ(dispositions(r), (std::vector<std::string_view>{d::kOutOfWindow, d::kAcceptedIn, d::kAcceptedSignOut,
                                                               d::kOutOfWindow}));
    EXPECT_EQ(r.events[0].reason, "超出班次有效采集窗口，已排除");
    // Excluded captures leave the punch count but stay in the raw count of the evidence, so
    // nothing vanishes without a trace.
    EXPECT_EQ(r.punch_count, 2);
    EXPECT_EQ(r.evidence["raw_event_count"], 4);
}

// Shift 22:00 to 06:00 with a window from 21:00 to 07:00. The window's end is a smaller number
// than its start and has to be read on the next day; otherwise the sign-out at 06:05 would fall
// outside it as well.
TEST(Captures, ANightShiftsCaptureWindowEndsOnTheNextDay) {
    Day d = with({punch(1, "21:55", "in"), punch(2, "+1 06:05", "out"), punch(3, "+1 07:01", "out")});
    d.rule.start_minute = 1320;
    d.rule.end_minute = 360;
    d.rule.crosses_midnight = true;
    d.rule.capture_start_minute = 1260;
    d.rule.capture_end_minute = 420;
    d.rule.min_work_minutes = 420;
    d.now = at("12:00", kNextDay);
    DailyResult r = d.run();
    EXPECT_EQ(dispositions(r), (std::vector<std::string_view>{d::kAcceptedIn, d::kAcceptedSignOut, d::kOutOfWindow}));
    // 430 worked minutes pass the minimum of 420 set above.
    EXPECT_EQ(r.status, "normal");
    // The span runs from capture to capture, 21:55 to 06:05, so the five minutes before and after
    // the shift count.
    EXPECT_EQ(r.work_minutes, 430);  // 490 minutes less the 60 of the break
}

}  // namespace
}  // namespace tessaro::ta
