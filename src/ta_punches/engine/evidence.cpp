#include "ta_punches/engine/evidence.hpp"

#include <cmath>

#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {

using nlohmann::json;

namespace {

// A single-precision value as JSON: widened without rounding, null when absent or not finite.
json float_json(const std::optional<float>& v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return static_cast<double>(*v);
}

template <class T>
json optional_json(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

// Fills a JSON object member by member. The evidence is built once per evaluated day (thousands of
// times for a daily board), so members go straight into the ordered map instead of through
// initializer lists, which copy every value; keys given in ascending order append at the end.
class Members {
public:
    Members() : object_(json::object()), map_(object_.get_ref<json::object_t&>()) {}

    template <class V>
    Members& add(const char* key, V&& value) {
        map_.emplace_hint(map_.end(), key, json(std::forward<V>(value)));
        return *this;
    }
    json take() { return std::move(object_); }

private:
    json object_;
    json::object_t& map_;
};

json shift_snapshot(const AttendanceRule& r) {
    return Members()
        .add("absent_after_minutes", r.absent_after_minutes)
        .add("break_minutes", r.break_minutes)
        .add("crosses_midnight", r.crosses_midnight)
        .add("end_minute", r.end_minute)
        .add("flexible_minutes", r.flexible_minutes)
        .add("grace_early_minutes", r.grace_early_minutes)
        .add("grace_late_minutes", r.grace_late_minutes)
        .add("id", optional_json(r.shift_id))
        .add("is_rest_day", r.is_rest_day)
        .add("min_work_minutes", r.min_work_minutes)
        .add("name", r.shift_name)
        .add("require_sign_out", r.require_sign_out)
        .add("start_minute", r.start_minute)
        .take();
}

json policy_snapshot(const AwayPolicy& p) {
    return Members()
        .add("bounce_ignore_seconds", p.bounce_ignore_seconds)
        .add("daily_threshold_minutes", p.daily_threshold_minutes)
        .add("deduct_from_work_minutes", p.deduct_from_work_minutes)
        .add("enabled", p.enabled)
        .add("exclude_lunch_break", p.exclude_lunch_break)
        .add("exempt_approved_field", p.exempt_approved_field)
        .add("lunch_end_minute", p.lunch_end_minute)
        .add("lunch_start_minute", p.lunch_start_minute)
        .add("min_record_minutes", p.min_record_minutes)
        .add("only_during_shift", p.only_during_shift)
        .add("threshold_minutes", p.threshold_minutes)
        .add("work_hours_mode", p.work_hours_mode)
        .take();
}

json segment_json(const AwaySegment& s) {
    return Members()
        .add("duration_minutes", s.duration_minutes)
        .add("exempt_reason", s.exempt_reason)
        .add("folded_out_count", s.folded_out_count)
        .add("in_device_name", s.in_device_name)
        .add("in_punch_id", optional_json(s.in_punch_id))
        .add("is_abnormal", s.is_abnormal)
        .add("is_ongoing", s.is_ongoing)
        .add("latest_out_time", format_local_time(s.latest_out_at))
        .add("lunch_deducted_seconds", s.lunch_deducted_seconds)
        .add("net_seconds", s.net_seconds)
        .add("out_device_name", s.out_device_name)
        .add("out_punch_id", s.out_punch_id)
        .add("out_time", format_local_time(s.out_at))
        .add("raw_seconds", s.raw_seconds)
        .add("return_time", s.return_at ? format_local_time(*s.return_at) : std::string())
        .add("status", s.status)
        .take();
}

json event_json(const EngineEvent& e) {
    return Members()
        .add("confidence", float_json(e.confidence))
        .add("device_name", e.device_name)
        .add("disposition", e.disposition)
        .add("id", e.id)
        .add("local_time", e.local_time)
        .add("punch_type", e.punch_type)
        .add("reason", e.reason)
        .add("snapshot_url", e.snapshot_url)
        .add("source_type", e.source_type)
        .add("ts", e.ts)
        .take();
}

json away_summary(const AwaySummary& away, const DailyResult& r) {
    return Members()
        .add("away_abnormal", r.away_abnormal)
        .add("away_abnormal_count", r.away_abnormal_count)
        .add("away_count", r.away_count)
        .add("away_minutes", r.away_minutes)
        .add("away_net_seconds", r.away_net_seconds)
        .add("cumulative_abnormal", away.cumulative_abnormal)
        .add("ongoing_away_minutes", r.ongoing_away_minutes)
        .take();
}

json texts(const std::vector<std::string>& items) {
    json list = json::array();
    auto& array = list.get_ref<json::array_t&>();
    array.reserve(items.size());
    for (const auto& s : items) array.emplace_back(s);
    return list;
}

}  // namespace

json build_evidence(const DayContext& day, const Coverage& coverage, const AwaySummary& away,
                    std::size_t raw_event_count, const DailyResult& r) {
    json spans = json::array();
    for (const auto& gap : coverage.uncovered)
        spans.push_back(Members()
                            .add("end", format_hhmm(gap.to))
                            .add("minutes", gap.length() / 60)
                            .add("start", format_hhmm(gap.from))
                            .take());
    json segments = json::array();
    for (const auto& s : r.away_segments) segments.push_back(segment_json(s));
    json events = json::array();
    events.get_ref<json::array_t&>().reserve(r.events.size());
    for (const auto& e : r.events) events.push_back(event_json(e));

    return Members()
        .add("absent_review_mode", day.rule.absent_review_mode)
        .add("anomaly_flags", texts(r.anomaly_flags))
        .add("away_segments", std::move(segments))
        .add("away_summary", away_summary(away, r))
        .add("bounce_ignored_count", r.bounce_ignored_count)
        .add("effective_event_count", r.effective_event_count)
        .add("events", std::move(events))
        .add("folded_event_count", r.folded_event_count)
        .add("formula_steps", texts(r.formula_steps))
        .add("group_name", day.rule.group_name)
        .add("is_mid_shift", r.is_mid_shift)
        .add("late_seconds", r.late_seconds)
        .add("latest_exit_capture_time",
             r.latest_exit_capture_time ? format_local_time(*r.latest_exit_capture_time) : std::string())
        .add("policy_snapshot", policy_snapshot(day.policy))
        .add("presence_state", r.presence_state)
        .add("raw_event_count", raw_event_count)
        .add("rule_source", day.rule.rule_source)
        .add("settlement_state", r.settlement_state)
        .add("shift_snapshot", shift_snapshot(day.rule))
        .add("signback_mode", day.rule.signback_mode)
        .add("uncovered_duty_spans", std::move(spans))
        .take();
}

}  // namespace tessaro::ta
