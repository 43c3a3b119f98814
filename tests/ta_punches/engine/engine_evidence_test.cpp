// The evidence record: its keys, snapshots, counters and the per-capture and per-segment entries.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine_cases.hpp"

namespace tessaro::ta {
namespace {

using namespace cases;
using nlohmann::json;

// Collects the keys of one level, so nested objects need their own call. The argument must be a
// JSON object, because key() throws on the elements of an array.
std::set<std::string> keys_of(const json& j) {
    std::set<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.insert(it.key());
    return out;
}

// Whole sets are compared, so an added key fails as surely as a missing or renamed one. Whoever
// changes the record has to change these lists too.
TEST(Evidence, HoldsExactlyItsKeys) {
    Day d;
    // A closed away is included so that the first segment and the first event exist and their keys
    // can be read.
    d.punches = {punch(1, "09:00", "in"), punch(2, "10:00", "out"), punch(3, "10:30", "in"), punch(4, "18:00", "out")};
    json e = d.run().evidence;
    EXPECT_EQ(keys_of(e), (std::set<std::string>{
                              "absent_review_mode", "anomaly_flags", "away_segments", "away_summary",
                              "bounce_ignored_count", "effective_event_count", "events", "folded_event_count",
                              "formula_steps", "group_name", "is_mid_shift", "late_seconds", "latest_exit_capture_time",
                              "policy_snapshot", "presence_state", "raw_event_count", "rule_source", "settlement_state",
                              "shift_snapshot", "signback_mode", "uncovered_duty_spans"}));
    EXPECT_EQ(keys_of(e["shift_snapshot"]),
              (std::set<std::string>{"absent_after_minutes", "break_minutes", "crosses_midnight", "end_minute",
                                     "flexible_minutes", "grace_early_minutes", "grace_late_minutes", "id",
                                     "is_rest_day", "min_work_minutes", "name", "require_sign_out", "start_minute"}));
    EXPECT_EQ(keys_of(e["policy_snapshot"]),
              (std::set<std::string>{"bounce_ignore_seconds", "daily_threshold_minutes", "deduct_from_work_minutes",
                                     "enabled", "exclude_lunch_break", "exempt_approved_field", "lunch_end_minute",
                                     "lunch_start_minute", "min_record_minutes", "only_during_shift",
                                     "threshold_minutes", "work_hours_mode"}));
    EXPECT_EQ(keys_of(e["away_summary"]),
              (std::set<std::string>{"away_abnormal", "away_abnormal_count", "away_count", "away_minutes",
                                     "away_net_seconds", "cumulative_abnormal", "ongoing_away_minutes"}));
    EXPECT_EQ(keys_of(e["away_segments"][0]),
              (std::set<std::string>{"duration_minutes", "exempt_reason", "folded_out_count", "in_device_name",
                                     "in_punch_id", "is_abnormal", "is_ongoing", "latest_out_time",
                                     "lunch_deducted_seconds", "net_seconds", "out_device_name", "out_punch_id",
                                     "out_time", "raw_seconds", "return_time", "status"}));
    EXPECT_EQ(keys_of(e["events"][0]),
              (std::set<std::string>{"confidence", "device_name", "disposition", "id", "local_time", "punch_type",
                                     "reason", "snapshot_url", "source_type", "ts"}));
    // The text form lists keys in ascending byte order.
    std::string text = e.dump();
    // find() returns the first occurrence, and the quotes keep a key from matching inside a longer
    // one. The second letter decides both pairs: b before n here, h before i below.
    EXPECT_LT(text.find("\"absent_review_mode\""), text.find("\"anomaly_flags\""));
    EXPECT_LT(text.find("\"shift_snapshot\""), text.find("\"signback_mode\""));
}

// Lists without entries must be empty arrays, not null or absent, and a time that does not exist
// is an empty string. The two duty spans at the end add up to 450 minutes, the nine-hour shift
// less 90 of lunch.
TEST(Evidence, ADayWithoutPunches) {
    json e = Day{}.run().evidence;
    EXPECT_EQ(e["events"], json::array());
    EXPECT_EQ(e["away_segments"], json::array());
    EXPECT_EQ(e["raw_event_count"], 0);
    EXPECT_EQ(e["latest_exit_capture_time"], "");
    EXPECT_GE(e["formula_steps"].size(), 1u);
    EXPECT_EQ(e["shift_snapshot"]["id"], nullptr);  // the built-in standard day has no shift
    // Without requests the uncovered spans are the duty pieces themselves, split by the lunch.
    EXPECT_EQ(e["uncovered_duty_spans"], json::parse(R"([{"end":"12:00","minutes":180,"start":"09:00"},
                                                         {"end":"18:00","minutes":270,"start":"13:30"}])"));
}

// The values are chosen to stand out from those of a standard day, so a snapshot filled from
// defaults would fail. The review mode is the exception: it is not set here and must come out as
// "auto".
TEST(Evidence, SnapshotsCopyTheRuleAndThePolicy) {
    Day d;
    d.rule.shift_id = 7;
    d.rule.shift_name = "夜班";
    d.rule.start_minute = 1320;
    d.rule.end_minute = 360;
    d.rule.crosses_midnight = true;
    d.rule.rule_source = "group";
    d.rule.group_name = "生产一组";
    d.rule.signback_mode = "monthly";
    d.policy.work_hours_mode = "presence_sum";
    d.policy.threshold_minutes = 20;
    json e = d.run().evidence;
    EXPECT_EQ(e["shift_snapshot"]["id"], 7);
    // The end stays 360 beside a start of 1320; a reader of the record needs crosses_midnight to
    // know that it falls on the next day.
    EXPECT_EQ(e["shift_snapshot"]["end_minute"], 360);  // as stored, without the crossing offset
    EXPECT_EQ(e["shift_snapshot"]["crosses_midnight"], true);
    EXPECT_EQ(e["rule_source"], "group");
    EXPECT_EQ(e["group_name"], "生产一组");
    EXPECT_EQ(e["signback_mode"], "monthly");
    EXPECT_EQ(e["absent_review_mode"], "auto");
    EXPECT_EQ(e["policy_snapshot"]["work_hours_mode"], "presence_sum");
    EXPECT_EQ(e["policy_snapshot"]["threshold_minutes"], 20);
}

// The three captures cover the three states of a confidence: not set, a number, and not a number.
TEST(Evidence, EventsListEveryCaptureWithItsVerdict) {
    Day d;
    // 480 is 08:00, so the punch at 07:00 is excluded from the evaluation but still has to be
    // listed.
    d.rule.capture_start_minute = 480;
    d.punches = {punch(1, "07:00", "in"), punch(2, "09:00", "in"), punch(3, "18:00", "out")};
    d.punches[1].confidence = 0.9f;
    d.punches[1].snapshot_url = "/apikey.php/media/file/5/abc";
    // JSON has no notation for NaN, so the record must hold null, the same as for a confidence
    // that was not set.
    d.punches[2].confidence = std::nanf("");
    json e = d.run().evidence;
    ASSERT_EQ(e["events"].size(), 3u);
    // The raw count includes the excluded capture, the effective count does not.
    EXPECT_EQ(e["raw_event_count"], 3);
    EXPECT_EQ(e["effective_event_count"], 2);
    EXPECT_EQ(e["events"][0]["disposition"], "out_of_window");
    EXPECT_EQ(e["events"][0]["confidence"], nullptr);
    // 0.9f widens to about 0.89999998, so comparing with the double 0.9 would fail.
    EXPECT_EQ(e["events"][1]["confidence"].get<double>(), static_cast<double>(0.9f));  // widened, not rounded
    EXPECT_EQ(e["events"][1]["local_time"], "09:00:00");
    // The absolute time is kept beside the local clock text, so the entry can be placed without
    // knowing the work date.
    EXPECT_EQ(e["events"][1]["ts"], at("09:00"));
    EXPECT_EQ(e["events"][1]["snapshot_url"], "/apikey.php/media/file/5/abc");
    EXPECT_EQ(e["events"][1]["device_name"], "大门闸机");
    EXPECT_EQ(e["events"][2]["confidence"], nullptr);  // not a number
}

// An exit at 10:00, repeated at 10:02, with "now" at 10:30 and no return.
TEST(Evidence, AnOpenSegmentHasNoReturn) {
    Day d;
    d.punches = {punch(1, "09:00", "in"), punch(2, "10:00", "out"), punch(3, "10:02", "out")};
    d.during("10:30");
    json e = d.run().evidence;
    ASSERT_EQ(e["away_segments"].size(), 1u);
    const json& s = e["away_segments"][0];
    // The two missing values differ in form: an absent id is null, an absent time is an empty
    // string.
    EXPECT_EQ(s["in_punch_id"], nullptr);
    EXPECT_EQ(s["return_time"], "");
    EXPECT_EQ(s["out_time"], "10:00:00");
    // The folded repeat moves the latest exit time but not the start of the away.
    EXPECT_EQ(s["latest_out_time"], "10:02:00");
    EXPECT_EQ(s["folded_out_count"], 1);
    EXPECT_EQ(s["is_ongoing"], true);
    // Measured from the first exit, 10:00 to 10:30; counting from the repeat would give 1680.
    EXPECT_EQ(s["raw_seconds"], 1800);
    EXPECT_EQ(s["status"], "ongoing");
    EXPECT_EQ(e["latest_exit_capture_time"], "10:02:00");
    EXPECT_EQ(e["is_mid_shift"], true);
    EXPECT_EQ(e["presence_state"], "away_ongoing");
    EXPECT_EQ(e["settlement_state"], "in_progress");
    // Whole minutes up to "now", the same 1800 s as the raw span of the segment.
    EXPECT_EQ(e["away_summary"]["ongoing_away_minutes"], 30);
}

}  // namespace
}  // namespace tessaro::ta
