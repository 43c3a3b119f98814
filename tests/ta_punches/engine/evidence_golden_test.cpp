// The exact bytes of the evidence record and of the evidence a recompute stores, for days that use
// every key: snapshots of group and fallback rules, open and closed away segments, captures outside
// the window, folded and bounced captures, excuses, night shifts, rest days, confidences that are
// absent or not finite, texts that need escaping or are not valid UTF-8, and long days.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.hpp"
#include "engine_cases.hpp"
#include "golden_files.hpp"
#include "ta_punches/engine/recompute_decision.hpp"

namespace tessaro::ta {
namespace {

using namespace cases;
using testing::expect_golden;

// Takes the punch by value and returns the changed copy, so it can wrap punch() inside a list. An
// empty optional leaves the capture without a confidence, which differs from a confidence of zero.
EnginePunch with_capture(EnginePunch p, std::optional<float> confidence, std::string snapshot = "") {
    p.confidence = confidence;
    p.snapshot_url = std::move(snapshot);
    return p;
}

// A finished working day at an entrance terminal with `n` captures: arrival, exits and returns with
// now and then a field capture, and the sign-out, spread evenly over the day.
Day long_day(int n) {
    // The result depends on n alone, which keeps the golden bytes stable. An n below 2 yields just
    // the arrival.
    Day d;
    d.rule.rule_source = "group";
    d.rule.shift_id = 1;
    d.policy.bounce_ignore_seconds = 30;
    d.excuses = {excuse("field", "14:00", "15:00")};
    const std::int64_t arrival = at("08:55"), leaving = at("18:05");
    auto add = [&](std::int64_t ts, const char* type) {
        EnginePunch p;
        // The id is taken from the list size before the push, so ids run from 1 in time order.
        p.id = static_cast<std::int64_t>(d.punches.size()) + 1;
        p.ts = ts;
        p.punch_type = type;
        p.source_type = "visual_terminal";
        p.device_name = "大门闸机";
        p.snapshot_url = "/apikey.php/media/file/1/abcdef";
        p.confidence = 0.93f;
        d.punches.push_back(std::move(p));
    };
    add(arrival, "in");
    int between = n - 2;
    // The guard avoids a needless step for days without captures in between. The span is 33000
    // seconds: n = 4 has two captures between and a step of 11000, putting them at 11:58:20 and
    // 15:01:40. For n = 200 the step is 33000 / 199 = 165 seconds, still above the 30-second
    // bounce setting. The division rounds down, so the last gap takes the remainder.
    std::int64_t step = between > 0 ? (leaving - arrival) / (between + 1) : 0;
    for (int i = 0; i < between; ++i) {
        const char* type = i % 2 == 0 ? "out" : "in";
        // Replaces the capture at i = 3, 10, 17 and so on. This breaks the strict alternation: i =
        // 2 and i = 4 are both exits with a field capture between them.
        if (i % 7 == 3) type = "field";
        add(arrival + step * (i + 1), type);
    }
    if (n >= 2) add(leaving, "out");
    return d;
}

// Returns the days with their names. A name becomes part of a golden file's name, so renaming a
// day also changes the file it is compared with. The position matters too, since the stored
// evidence test picks its day by index.
std::vector<std::pair<std::string, Day>> evidence_days() {
    std::vector<std::pair<std::string, Day>> days;
    days.emplace_back("no_punches", Day{});

    Day group;
    // The shift runs from 08:30 (510) to 17:30 (1050).
    group.rule.shift_id = 7;
    group.rule.shift_name = "早班";
    group.rule.rule_source = "group";
    group.rule.group_name = "研发一组";
    group.rule.signback_mode = "abnormal_only";
    group.rule.absent_review_mode = "review";
    group.rule.start_minute = 510;
    group.rule.end_minute = 1050;
    // The confidences cover an ordinary value, an exact binary fraction, NaN, infinity, negative
    // zero and a very small number. JSON has no number for NaN or infinity, so the golden file
    // fixes how they are written.
    group.punches = {with_capture(punch(11, "08:40", "in"), 0.93f, "/apikey.php/media/file/11/a1"),
                     with_capture(punch(12, "10:00", "out", "visual_terminal", "侧门"), 0.5f),
                     with_capture(punch(13, "10:40", "in"), std::nanf("")),
                     with_capture(punch(14, "15:00", "out"), std::numeric_limits<float>::infinity()),
                     with_capture(punch(15, "15:05", "in"), -0.0f),
                     with_capture(punch(16, "17:45", "out"), 1e-7f)};
    days.emplace_back("group_rule_with_aways", group);

    Day window;
    // The window is 07:00 to 20:00. The captures at 06:30 and 21:30 fall outside it, which leaves
    // 09:10 as the arrival and 18:00 as the sign-out.
    window.rule.capture_start_minute = 420;
    window.rule.capture_end_minute = 1200;
    window.punches = {punch(21, "06:30", "in"), punch(22, "09:10", "in"), punch(23, "18:00", "out"),
                      punch(24, "21:30", "out")};
    days.emplace_back("captures_outside_the_window", window);

    // At 15:00 the shift is still running, and the exit at 13:40 has no return, so the away
    // segment has no end yet.
    Day open = Day{}.during("15:00");
    open.punches = {punch(31, "08:59", "in"), punch(32, "13:40", "out", "visual_terminal", "侧门")};
    days.emplace_back("open_away_during_the_day", open);

    Day hostile;
    // Mixes characters that JSON must escape with control bytes and with 0xFF and 0xFE, which do
    // not occur in UTF-8 at all.
    hostile.rule.group_name = std::string("组\"名\\\n\t\x01\x1f\x7f") + "\xff\xfe";
    // The name ends after two bytes of a three-byte character.
    hostile.rule.shift_name = "班次\xe5\x90";
    hostile.policy.work_hours_mode = "presence_sum";
    // The texts hold an overlong form, an encoded surrogate, a code point above U+10FFFF, a lone
    // continuation byte and a cut-off character, next to valid two-byte and four-byte ones. The
    // string with the NUL needs its explicit length of 10, since construction from a plain literal
    // would stop at the NUL.
    hostile.punches = {
        with_capture(punch(41, "09:00", "in", "web", "门\"禁\\一号\r\n"), 0.75f, "/x?a=1&b=</script>\u2028"),
        with_capture(punch(42, "12:00", "out", "mobile", "\xc0\xaf\xed\xa0\x80 é 😀 \xf4\x90\x80\x80"), 0.1f,
                     std::string("nul\0inside", 10)),
        punch(43, "13:00", "in", "api", "\x80"), punch(44, "18:00", "out", "api", "\xe5\x90\x8d\xe5")};
    days.emplace_back("texts_to_escape", hostile);

    Day excused;
    excused.punches = {punch(51, "10:20", "in"), punch(52, "14:10", "out"), punch(53, "15:05", "in"),
                       punch(54, "17:30", "out")};
    // The field request covers all but the last five minutes of the absence from 14:10 to 15:05,
    // and the trip spans the exit at 17:30. The trip's reason is only blanks, which differs from a
    // given reason and from an empty one.
    excused.excuses = {excuse("leave", "09:00", "10:00", "年假"), excuse("field", "14:00", "15:00"),
                       excuse("trip", "17:00", "18:00", "  ")};
    excused.approved_overtime = 90;
    days.emplace_back("excuses_and_overtime", excused);

    Day night;
    night.rule.crosses_midnight = true;
    night.rule.start_minute = 1320;
    night.rule.end_minute = 360;
    night.rule.shift_name = "夜班";
    night.rule.rule_source = "schedule";
    // The shift ends at 06:00 on this date, so noon finds it finished.
    night.today = "2024-03-06";
    night.now = at("12:00", "2024-03-06");
    night.punches = {punch(61, "21:50", "in"), punch(62, "+1 01:00", "out"), punch(63, "+1 01:20", "in"),
                     punch(64, "+1 06:10", "out")};
    days.emplace_back("night_shift", night);

    Day rest;
    rest.rule.is_rest_day = true;
    rest.rule.shift_name = "排休";
    rest.punches = {punch(71, "10:00", "in"), punch(72, "16:00", "out")};
    days.emplace_back("rest_day_with_punches", rest);

    Day folds;
    // With a 60-second setting the pairs probe both sides of the limit: 08:50 and 08:51 lie
    // exactly 60 seconds apart, the return at 10:00:30 comes after 30 seconds, and the sign-outs
    // at 18:00 and 18:02 are 120 apart.
    folds.policy.bounce_ignore_seconds = 60;
    folds.policy.exclude_lunch_break = false;
    folds.policy.daily_threshold_minutes = 20;
    folds.policy.deduct_from_work_minutes = true;
    folds.policy.work_hours_mode = "shift_minus_absence";
    folds.punches = {punch(81, "08:50", "in"), punch(82, "08:51", "in"), punch(83, "10:00", "out"),
                     punch(84, "10:00:30", "in"), punch(85, "11:00", "out"), punch(86, "11:01", "out"),
                     punch(87, "11:40", "in"), punch(88, "12:30", "field"), punch(89, "18:00", "out"),
                     punch(90, "18:02", "out")};
    days.emplace_back("folds_and_bounces", folds);

    Day late;
    // The ids at the ends of the 64-bit range would lose digits if they passed through a double,
    // which is exact only up to 2^53.
    late.rule.shift_id = std::numeric_limits<std::int64_t>::max();
    late.policy.enabled = false;
    late.punches = {punch(std::numeric_limits<std::int64_t>::max(), "09:41:07", "in"),
                    punch(std::numeric_limits<std::int64_t>::min(), "16:02", "out")};
    days.emplace_back("late_early_and_extreme_ids", late);

    Day unsigned_out;
    unsigned_out.punches = {punch(91, "09:00", "in")};
    days.emplace_back("missing_sign_out", unsigned_out);

    for (int n : {2, 4, 20, 200}) days.emplace_back("long_day_" + std::to_string(n), long_day(n));
    return days;
}

TEST(EvidenceGolden, TheEvidenceOfEveryDayKeepsItsBytes) {
    for (const auto& [name, day] : evidence_days()) {
        SCOPED_TRACE(name);
        DailyResult r = day.run();
        expect_golden("evidence_" + name + ".json", dump_json(Json(r.evidence)));
    }
}

TEST(EvidenceGolden, TheStoredEvidenceKeepsItsBytes) {
    // Index 1 is the group rule day; a day inserted before it would change the input of these
    // golden files.
    Day d = evidence_days()[1].second;
    DailyResult r = d.run();

    // A record with a manual verdict and a review history, so the golden file shows what becomes
    // of earlier review data when the day is computed again.
    StoredDayRecord reviewed;
    reviewed.id = 3;
    reviewed.status = "late";
    reviewed.manual_override = true;
    reviewed.manual_status = "normal";
    reviewed.result_version = 4;
    reviewed.signback_status = "confirmed";
    reviewed.evidence = Json{{"engine_status", "late"},
                             {"review_history", Json::array({Json{{"by", 9}, {"note", "已核实\"迟到\""}}})}};
    // The figures are copied from the fresh result so that nothing differs. A compared figure left
    // at its default here could turn the unchanged case into a changed one.
    StoredDayRecord same;
    same.id = 4;
    same.status = std::string(r.status);
    same.punch_count = r.punch_count;
    same.work_minutes = r.work_minutes;
    same.late_minutes = r.late_minutes;
    same.early_leave_minutes = r.early_leave_minutes;
    same.overtime_minutes = r.overtime_minutes;
    same.first_in_at = r.first_in;
    same.last_out_at = r.last_out;
    same.away_count = r.away_count;
    same.away_minutes = r.away_minutes;
    same.result_version = 2;

    const std::pair<std::string, std::optional<StoredDayRecord>> cases[] = {
        {"new", std::nullopt}, {"reopened_review", reviewed}, {"unchanged", same}};
    for (const auto& [name, stored] : cases) {
        SCOPED_TRACE(name);
        // The decision comes first because the stored evidence is built from it, together with the
        // same result and the same earlier record.
        DayWrite w = decide_day_write(stored, r);
        expect_golden("stored_evidence_" + name + ".json", dump_json(stored_day_evidence(r, w, stored)));
    }
}

}  // namespace
}  // namespace tessaro::ta
