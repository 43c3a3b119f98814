#include "ta_punches/engine/evidence.hpp"

#include <cmath>

#include "ta_punches/local_clock.hpp"

namespace tessaro::ta {

using nlohmann::json;

json float_json(const std::optional<float>& v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return static_cast<double>(*v);
}

namespace {

template <class T>
json optional_json(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

json shift_snapshot(const AttendanceRule& r) {
    return {{"id", optional_json(r.shift_id)},
            {"name", r.shift_name},
            {"start_minute", r.start_minute},
            {"end_minute", r.end_minute},
            {"crosses_midnight", r.crosses_midnight},
            {"break_minutes", r.break_minutes},
            {"grace_late_minutes", r.grace_late_minutes},
            {"grace_early_minutes", r.grace_early_minutes},
            {"absent_after_minutes", r.absent_after_minutes},
            {"flexible_minutes", r.flexible_minutes},
            {"min_work_minutes", r.min_work_minutes},
            {"require_sign_out", r.require_sign_out},
            {"is_rest_day", r.is_rest_day}};
}

json policy_snapshot(const AwayPolicy& p) {
    return {{"enabled", p.enabled},
            {"threshold_minutes", p.threshold_minutes},
            {"daily_threshold_minutes", p.daily_threshold_minutes},
            {"min_record_minutes", p.min_record_minutes},
            {"bounce_ignore_seconds", p.bounce_ignore_seconds},
            {"exclude_lunch_break", p.exclude_lunch_break},
            {"lunch_start_minute", p.lunch_start_minute},
            {"lunch_end_minute", p.lunch_end_minute},
            {"only_during_shift", p.only_during_shift},
            {"exempt_approved_field", p.exempt_approved_field},
            {"deduct_from_work_minutes", p.deduct_from_work_minutes},
            {"work_hours_mode", p.work_hours_mode}};
}

json segment_json(const AwaySegment& s) {
    return {{"out_punch_id", s.out_punch_id},
            {"in_punch_id", optional_json(s.in_punch_id)},
            {"out_time", format_local_time(s.out_at)},
            {"return_time", s.return_at ? format_local_time(*s.return_at) : std::string()},
            {"latest_out_time", format_local_time(s.latest_out_at)},
            {"folded_out_count", s.folded_out_count},
            {"out_device_name", s.out_device_name},
            {"in_device_name", s.in_device_name},
            {"raw_seconds", s.raw_seconds},
            {"lunch_deducted_seconds", s.lunch_deducted_seconds},
            {"net_seconds", s.net_seconds},
            {"duration_minutes", s.duration_minutes},
            {"is_ongoing", s.is_ongoing},
            {"is_abnormal", s.is_abnormal},
            {"exempt_reason", s.exempt_reason},
            {"status", s.status}};
}

json event_json(const EngineEvent& e) {
    return {{"id", e.id},
            {"ts", e.ts},
            {"local_time", e.local_time},
            {"punch_type", e.punch_type},
            {"source_type", e.source_type},
            {"device_name", e.device_name},
            {"snapshot_url", e.snapshot_url},
            {"confidence", float_json(e.confidence)},
            {"disposition", e.disposition},
            {"reason", e.reason}};
}

}  // namespace

json build_evidence(const DayContext& day, const Coverage& coverage, const AwaySummary& away,
                    std::size_t raw_event_count, const DailyResult& r) {
    json spans = json::array();
    for (const auto& gap : coverage.uncovered)
        spans.push_back({{"start", format_hhmm(gap.from)}, {"end", format_hhmm(gap.to)}, {"minutes", gap.length() / 60}});
    json segments = json::array();
    for (const auto& s : r.away_segments) segments.push_back(segment_json(s));
    json events = json::array();
    for (const auto& e : r.events) events.push_back(event_json(e));

    return {{"rule_source", day.rule.rule_source},
            {"group_name", day.rule.group_name},
            {"signback_mode", day.rule.signback_mode},
            {"absent_review_mode", day.rule.absent_review_mode},
            {"shift_snapshot", shift_snapshot(day.rule)},
            {"policy_snapshot", policy_snapshot(day.policy)},
            {"is_mid_shift", r.is_mid_shift},
            {"presence_state", r.presence_state},
            {"settlement_state", r.settlement_state},
            {"late_seconds", r.late_seconds},
            {"raw_event_count", raw_event_count},
            {"effective_event_count", r.effective_event_count},
            {"folded_event_count", r.folded_event_count},
            {"bounce_ignored_count", r.bounce_ignored_count},
            {"latest_exit_capture_time",
             r.latest_exit_capture_time ? format_local_time(*r.latest_exit_capture_time) : std::string()},
            {"anomaly_flags", r.anomaly_flags},
            {"uncovered_duty_spans", std::move(spans)},
            {"formula_steps", r.formula_steps},
            {"away_summary",
             {{"away_count", r.away_count},
              {"away_minutes", r.away_minutes},
              {"away_net_seconds", r.away_net_seconds},
              {"away_abnormal_count", r.away_abnormal_count},
              {"cumulative_abnormal", away.cumulative_abnormal},
              {"away_abnormal", r.away_abnormal},
              {"ongoing_away_minutes", r.ongoing_away_minutes}}},
            {"away_segments", std::move(segments)},
            {"events", std::move(events)}};
}

}  // namespace tessaro::ta
