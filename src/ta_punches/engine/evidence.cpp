/*
 * Streams the evidence record of a finished day straight into JSON text, without building a
 * document first. One entry function walks the top-level members and hands nested objects and
 * lists to small writers that share the same JsonText. Since nothing sorts the members afterwards,
 * the order of the calls is the order of the keys. DayEvidence compares by text, so a member
 * written out of order would make this record differ from the same content dumped from a document.
 */
#include "ta_punches/engine/evidence.hpp"

#include <cmath>

#include "core/http/json_text.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {

namespace {

using http::JsonText;

// A single-precision value: widened without rounding, null when absent or not finite.
void write_float(JsonText& j, const std::optional<float>& v) {
    // JSON has no notation for NaN or infinity, so both must become null here.
    if (!v || !std::isfinite(*v))
        j.null();
    else
        j.value(static_cast<double>(*v));
}

// Keeps the order of the list, which for the explanation lines and anomaly words is the order in
// which they were added.
void write_texts(JsonText& j, const std::vector<std::string>& items) {
    j.begin_array();
    for (const auto& s : items) j.value(s);
    j.end_array();
}

// Copies the rule's values into the record, so that it still shows what the day was judged by
// after the rule is edited. Members are sorted by the key as written, not by the field name:
// shift_id stands under "id", between "grace_late_minutes" and "is_rest_day".
void write_shift_snapshot(JsonText& j, const AttendanceRule& r) {
    j.begin_object();
    j.member<"absent_after_minutes">(r.absent_after_minutes);
    j.member<"break_minutes">(r.break_minutes);
    j.member<"crosses_midnight">(r.crosses_midnight);
    j.member<"end_minute">(r.end_minute);
    j.member<"flexible_minutes">(r.flexible_minutes);
    j.member<"grace_early_minutes">(r.grace_early_minutes);
    j.member<"grace_late_minutes">(r.grace_late_minutes);
    j.member<"id">(r.shift_id);
    j.member<"is_rest_day">(r.is_rest_day);
    j.member<"min_work_minutes">(r.min_work_minutes);
    j.member<"name">(r.shift_name);
    j.member<"require_sign_out">(r.require_sign_out);
    j.member<"start_minute">(r.start_minute);
    j.end_object();
}

// Writes the policy as configured, not as applied: the lunch minutes appear even when
// exclude_lunch_break is off.
void write_policy_snapshot(JsonText& j, const AwayPolicy& p) {
    j.begin_object();
    j.member<"bounce_ignore_seconds">(p.bounce_ignore_seconds);
    j.member<"daily_threshold_minutes">(p.daily_threshold_minutes);
    j.member<"deduct_from_work_minutes">(p.deduct_from_work_minutes);
    j.member<"enabled">(p.enabled);
    j.member<"exclude_lunch_break">(p.exclude_lunch_break);
    j.member<"exempt_approved_field">(p.exempt_approved_field);
    j.member<"lunch_end_minute">(p.lunch_end_minute);
    j.member<"lunch_start_minute">(p.lunch_start_minute);
    j.member<"min_record_minutes">(p.min_record_minutes);
    j.member<"only_during_shift">(p.only_during_shift);
    j.member<"threshold_minutes">(p.threshold_minutes);
    j.member<"work_hours_mode">(p.work_hours_mode);
    j.end_object();
}

// Moments are written as local clock times without a date, while durations stay numbers, so a
// segment's length must be read from its seconds or minutes and not from the difference of the two
// times.
void write_segment(JsonText& j, const AwaySegment& s) {
    j.begin_object();
    j.member<"duration_minutes">(s.duration_minutes);
    j.member<"exempt_reason">(s.exempt_reason);
    j.member<"folded_out_count">(s.folded_out_count);
    j.member<"in_device_name">(s.in_device_name);
    j.member<"in_punch_id">(s.in_punch_id);
    j.member<"is_abnormal">(s.is_abnormal);
    j.member<"is_ongoing">(s.is_ongoing);
    j.member<"latest_out_time">(format_local_time(s.latest_out_at));
    j.member<"lunch_deducted_seconds">(s.lunch_deducted_seconds);
    j.member<"net_seconds">(s.net_seconds);
    j.member<"out_device_name">(s.out_device_name);
    j.member<"out_punch_id">(s.out_punch_id);
    j.member<"out_time">(format_local_time(s.out_at));
    j.member<"raw_seconds">(s.raw_seconds);
    // The key is always present. A segment without a return gets an empty text rather than null,
    // so readers can treat the member as a string in both cases.
    j.key<"return_time">();
    if (s.return_at)
        j.value(format_local_time(*s.return_at));
    else
        j.value(std::string_view());
    j.member<"status">(s.status);
    j.end_object();
}

void write_event(JsonText& j, const EngineEvent& e) {
    j.begin_object();
    // Written as a separate key and value because the optional float needs the null handling of
    // write_float.
    j.key<"confidence">();
    write_float(j, e.confidence);
    j.member<"device_name">(e.device_name);
    j.member<"disposition">(e.disposition);
    j.member<"id">(e.id);
    j.member<"local_time">(e.local_time);
    j.member<"punch_type">(e.punch_type);
    j.member<"reason">(e.reason);
    j.member<"snapshot_url">(e.snapshot_url);
    j.member<"source_type">(e.source_type);
    j.member<"ts">(e.ts);
    j.end_object();
}

// Combines two sources: the totals come from the day's result, and only the cumulative flag is
// taken from the away summary itself.
void write_away_summary(JsonText& j, const AwaySummary& away, const DailyResult& r) {
    j.begin_object();
    j.member<"away_abnormal">(r.away_abnormal);
    j.member<"away_abnormal_count">(r.away_abnormal_count);
    j.member<"away_count">(r.away_count);
    j.member<"away_minutes">(r.away_minutes);
    j.member<"away_net_seconds">(r.away_net_seconds);
    j.member<"cumulative_abnormal">(away.cumulative_abnormal);
    j.member<"ongoing_away_minutes">(r.ongoing_away_minutes);
    j.end_object();
}

}  // namespace

// Reads the result without changing it, so every counter, state and list must be final before the
// call. Each key call must be followed by exactly one value, array or object; the helpers called
// after a key supply it.
void write_evidence(std::string& out, const DayContext& day, const Coverage& coverage, const AwaySummary& away,
                    std::size_t raw_event_count, const DailyResult& r) {
    // About a kilobyte of rule, policy and counters, and a few hundred bytes per capture.
    JsonText j(out, 1536 + 320 * r.events.size() + 400 * r.away_segments.size());
    j.begin_object();
    j.member<"absent_review_mode">(day.rule.absent_review_mode);
    // anomaly_flags_of looks the words up under this exact key, so a rename here must be made
    // there as well.
    j.key<"anomaly_flags">();
    write_texts(j, r.anomaly_flags);
    j.key<"away_segments">();
    j.begin_array();
    for (const auto& s : r.away_segments) write_segment(j, s);
    j.end_array();
    j.key<"away_summary">();
    write_away_summary(j, away, r);
    j.member<"bounce_ignored_count">(r.bounce_ignored_count);
    j.member<"effective_event_count">(r.effective_event_count);
    j.key<"events">();
    j.begin_array();
    for (const auto& e : r.events) write_event(j, e);
    j.end_array();
    j.member<"folded_event_count">(r.folded_event_count);
    j.key<"formula_steps">();
    write_texts(j, r.formula_steps);
    j.member<"group_name">(day.rule.group_name);
    j.member<"is_mid_shift">(r.is_mid_shift);
    // Sorts before "latest_exit_capture_time" because the underscore has a lower byte value than
    // the letter t.
    j.member<"late_seconds">(r.late_seconds);
    // A day without an exit capture gets an empty text, in the same way as a segment without a
    // return.
    j.key<"latest_exit_capture_time">();
    if (r.latest_exit_capture_time)
        j.value(format_local_time(*r.latest_exit_capture_time));
    else
        j.value(std::string_view());
    j.key<"policy_snapshot">();
    write_policy_snapshot(j, day.policy);
    j.member<"presence_state">(r.presence_state);
    j.member<"raw_event_count">(raw_event_count);
    j.member<"rule_source">(day.rule.rule_source);
    j.member<"settlement_state">(r.settlement_state);
    j.key<"shift_snapshot">();
    write_shift_snapshot(j, day.rule);
    j.member<"signback_mode">(day.rule.signback_mode);
    j.key<"uncovered_duty_spans">();
    j.begin_array();
    // Gaps are written in the time order that the coverage holds them in. Both ends are clock
    // times only, so a gap across midnight can show an end below its start, such as 23:30 to
    // 00:30.
    for (const auto& gap : coverage.uncovered) {
        j.begin_object();
        j.member<"end">(format_hhmm(gap.to));
        // Whole minutes, rounded down: a gap of 119 seconds is written as 1, and one under a
        // minute as 0.
        j.member<"minutes">(gap.length() / 60);
        j.member<"start">(format_hhmm(gap.from));
        j.end_object();
    }
    j.end_array();
    j.end_object();
}

}  // namespace tessaro::ta
