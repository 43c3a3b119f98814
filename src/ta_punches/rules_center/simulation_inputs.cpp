/*
 * Turns a made-up day from the request into day engine inputs, and engine results back into JSON.
 * The decoders fill the request records, then build_simulated_inputs converts their clock texts to
 * Unix seconds through parse_simulated_time. An entry with an unreadable time is left out instead
 * of failing the request. Overrides are laid over copies taken by value, so the caller's stored
 * rule and policy remain available for the other run. No state is kept between calls.
 */
#include "ta_punches/rules_center/simulation_inputs.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "core/text.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_shifts/body_defaults.hpp"

namespace tessaro::ta {

namespace {

// The form decoded from JSON. The optional lets device_name be left out, while the public record
// holds a plain string that is empty in that case.
struct SimPunchFields {
    std::string time;
    std::string punch_type;
    std::optional<std::string> device_name;
    TESSARO_FIELDS(SimPunchFields, time, punch_type, device_name)
};

// The same arrangement for absences, where sub_type is the key that may be left out.
struct SimExcuseFields {
    std::string kind;
    std::optional<std::string> sub_type;
    std::string start_time;
    std::string end_time;
    TESSARO_FIELDS(SimExcuseFields, kind, sub_type, start_time, end_time)
};

// An unsigned decimal number with at most one leading "+", within 32 bits.
std::optional<std::uint32_t> clock_part(std::string_view s) {
    // std::from_chars does not accept a plus sign, so one is removed here. "+5" gives 5, while
    // "+", "++5" and "5a" give none, the last because the whole text has to be consumed.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Two absences of 35 minutes in total that count as abnormal read "2次 / 35分 (异常)".
Json away_text(const DailyResult& r) {
    return std::to_string(r.away_count) + "次 / " + std::to_string(r.away_minutes) + "分" +
           (r.away_abnormal ? " (异常)" : "");
}

// A missing key and evidence that is not an object both give null, so the day view has the key in
// either case.
Json evidence_member(const Json& evidence, const char* key) {
    if (!evidence.is_object()) return nullptr;
    auto it = evidence.find(key);
    return it == evidence.end() ? Json(nullptr) : *it;
}

// A missing moment becomes an empty string, which keeps these fields strings in the answer.
std::string optional_clock(const std::optional<std::int64_t>& moment) {
    return moment ? format_local_time(*moment) : std::string();
}

}  // namespace

// The null check comes first because an optional field would take null as left out. The output is
// assigned only after both steps succeed, so a refused record leaves it untouched.
bool SimPunchInput::decode_json(const Json& j, SimPunchInput& out, json_decode::DecodeError& err) {
    if (!refuse_null_keys(j, {{"device_name", "a string"}}, err)) return false;
    SimPunchFields f;
    if (!json_decode::decode_record(j, f, err)) return false;
    out = SimPunchInput{std::move(f.time), std::move(f.punch_type), f.device_name.value_or("")};
    return true;
}

// Follows the punch decoder: sub_type may be absent but not null, and the output changes only on
// success.
bool SimExcuseInput::decode_json(const Json& j, SimExcuseInput& out, json_decode::DecodeError& err) {
    if (!refuse_null_keys(j, {{"sub_type", "a string"}}, err)) return false;
    SimExcuseFields f;
    if (!json_decode::decode_record(j, f, err)) return false;
    out = SimExcuseInput{std::move(f.kind), f.sub_type.value_or(""), std::move(f.start_time), std::move(f.end_time)};
    return true;
}

std::optional<std::int64_t> parse_simulated_time(std::string_view date, std::string_view time) {
    auto day = parse_work_date(text::trim(date));
    if (!day) return std::nullopt;
    std::string_view t = text::trim(time);
    // Tested before the split, so "+1" is taken as the day mark even when more digits follow:
    // "+12:00" is 2:00 of the next day. "+08:00" does not match and stays on the same day, its
    // plus sign being dropped by clock_part.
    if (t.starts_with("+1")) {
        t.remove_prefix(t.starts_with("+1 ") ? 3 : 2);
        t = text::trim(t);
        // The day is a running day number, so adding one also carries over month and year ends.
        ++*day;
    }
    std::vector<std::string_view> parts = text::split(t, ':');
    if (parts.size() < 2) return std::nullopt;
    auto hour = clock_part(parts[0]);
    auto minute = clock_part(parts[1]);
    if (!hour || !minute) return std::nullopt;
    // Only an unreadable second falls back to 0: "08:15:xx" is 08:15:00, but "08:15:75" reads as
    // 75 and is refused by the range test below.
    std::uint32_t second = parts.size() > 2 ? clock_part(parts[2]).value_or(0) : 0;
    if (*hour >= 24 || *minute >= 60 || second > 59) return std::nullopt;
    // Checked after the day mark has been applied, because the following day may lie outside the
    // calendar even when the work date does not.
    if (!day_in_calendar(*day)) return std::nullopt;
    // Local wall time minus the UTC+8 offset of 28800 seconds. For 1970-01-01 at 08:30:15 that is
    // 0 + 28800 + 1800 + 15 - 28800 = 1815.
    return *day * 86400 + *hour * 3600 + *minute * 60 + second - kLocalOffsetSeconds;
}

SimulatedInputs build_simulated_inputs(std::string_view work_date, const std::vector<SimPunchInput>& punches,
                                       const std::vector<SimExcuseInput>& excuses) {
    SimulatedInputs out;
    for (std::size_t i = 0; i < punches.size(); ++i) {
        const SimPunchInput& p = punches[i];
        auto at = parse_simulated_time(work_date, p.time);
        if (!at) continue;
        std::string name = text::trimmed(p.device_name);
        // The default name follows the type as sent, before it is trimmed and lower-cased.
        if (name.empty()) name = p.punch_type == "out" ? "出口模拟设备" : "入口模拟设备";
        // The id comes from the request position, not from the output size: if the second of three
        // punches is dropped, the others keep ids 1 and 3. Punches stay in request order and are
        // not sorted here.
        out.punches.push_back(EnginePunch{static_cast<std::int64_t>(i + 1), *at,
                                          text::to_lower_ascii(text::trim(p.punch_type)), "simulator", std::nullopt,
                                          std::move(name), "", std::nullopt});
    }
    // Both ends are read against the same work date, so an absence past midnight needs the mark on
    // its end, as in "22:00" to "+1 02:00". One unreadable end drops the whole absence.
    for (const SimExcuseInput& e : excuses) {
        auto start = parse_simulated_time(work_date, e.start_time);
        auto end = parse_simulated_time(work_date, e.end_time);
        if (!start || !end) continue;
        out.excuses.push_back(
            ApprovedExcuse{text::to_lower_ascii(text::trim(e.kind)), text::trimmed(e.sub_type), *start, *end});
    }
    return out;
}

// Values outside a range move to its nearest bound and are not refused: a start of 1500 becomes
// 1439 and a break of -5 becomes 0. An empty override returns the rule unchanged.
AttendanceRule apply_shift_override(AttendanceRule r, const ShiftOverride& o) {
    if (o.name) r.shift_name = *o.name;
    if (o.start_minute) r.start_minute = std::clamp(*o.start_minute, 0, 1439);
    if (o.end_minute) r.end_minute = std::clamp(*o.end_minute, 0, 1439);
    if (o.crosses_midnight) r.crosses_midnight = *o.crosses_midnight;
    if (o.break_minutes) r.break_minutes = std::clamp(*o.break_minutes, 0, 360);
    if (o.grace_late_minutes) r.grace_late_minutes = std::clamp(*o.grace_late_minutes, 0, 240);
    if (o.grace_early_minutes) r.grace_early_minutes = std::clamp(*o.grace_early_minutes, 0, 240);
    // The lower bound is 1 here, not 0 as for the other minutes, so a request for 0 gives a limit
    // of one minute.
    if (o.absent_after_minutes) r.absent_after_minutes = std::clamp(*o.absent_after_minutes, 1, 720);
    if (o.flexible_minutes) r.flexible_minutes = std::clamp(*o.flexible_minutes, 0, 240);
    if (o.min_work_minutes) r.min_work_minutes = std::clamp(*o.min_work_minutes, 0, 1440);
    if (o.require_sign_out) r.require_sign_out = *o.require_sign_out;
    if (o.auto_overtime_after_minutes) r.auto_overtime_after_minutes = std::clamp(*o.auto_overtime_after_minutes, 0, 240);
    if (o.is_rest_day) r.is_rest_day = *o.is_rest_day;
    if (o.signback_mode) r.signback_mode = *o.signback_mode;
    // Every value other than the exact "review" becomes "auto".
    if (o.absent_review_mode) r.absent_review_mode = *o.absent_review_mode == "review" ? "review" : "auto";
    return r;
}

// Works like the shift override, with its own limits: a bounce of 900 seconds becomes 600 and a
// daily threshold of 2000 minutes becomes 960.
AwayPolicy apply_policy_override(AwayPolicy p, const PolicyOverride& o) {
    if (o.enabled) p.enabled = *o.enabled;
    if (o.threshold_minutes) p.threshold_minutes = std::clamp(*o.threshold_minutes, 0, 480);
    if (o.min_record_minutes) p.min_record_minutes = std::clamp(*o.min_record_minutes, 0, 480);
    if (o.bounce_ignore_seconds) p.bounce_ignore_seconds = std::clamp(*o.bounce_ignore_seconds, 0, 600);
    if (o.daily_threshold_minutes) p.daily_threshold_minutes = std::clamp(*o.daily_threshold_minutes, 0, 960);
    if (o.exclude_lunch_break) p.exclude_lunch_break = *o.exclude_lunch_break;
    if (o.lunch_start_minute) p.lunch_start_minute = std::clamp(*o.lunch_start_minute, 0, 1439);
    if (o.lunch_end_minute) p.lunch_end_minute = std::clamp(*o.lunch_end_minute, 0, 1439);
    if (o.only_during_shift) p.only_during_shift = *o.only_during_shift;
    if (o.exempt_approved_field) p.exempt_approved_field = *o.exempt_approved_field;
    if (o.deduct_from_work_minutes) p.deduct_from_work_minutes = *o.deduct_from_work_minutes;
    if (o.work_hours_mode) {
        const std::string& m = *o.work_hours_mode;
        // An unknown mode falls back to "span", the same reading that work_hours_text gives it.
        p.work_hours_mode = m == "shift_minus_absence" || m == "presence_sum" ? m : std::string("span");
    }
    return p;
}

// The raw count is taken from the result's own event list, but the "events" and "away_segments"
// members come from its evidence and are null when the evidence lacks them.
Json serialize_simulation_result(const DailyResult& r) {
    return Json{{"status", r.status},
                {"presence_state", r.presence_state},
                {"settlement_state", r.settlement_state},
                {"is_mid_shift", r.is_mid_shift},
                {"first_in", optional_clock(r.first_in)},
                {"last_out", optional_clock(r.last_out)},
                {"work_minutes", r.work_minutes},
                {"late_minutes", r.late_minutes},
                {"late_seconds", r.late_seconds},
                {"early_leave_minutes", r.early_leave_minutes},
                {"overtime_minutes", r.overtime_minutes},
                {"away_count", r.away_count},
                {"away_minutes", r.away_minutes},
                {"away_net_seconds", r.away_net_seconds},
                {"away_abnormal_count", r.away_abnormal_count},
                {"away_abnormal", r.away_abnormal},
                {"ongoing_away_minutes", r.ongoing_away_minutes},
                {"latest_exit_capture_time", optional_clock(r.latest_exit_capture_time)},
                {"raw_event_count", static_cast<std::uint64_t>(r.events.size())},
                {"effective_event_count", r.effective_event_count},
                {"folded_event_count", r.folded_event_count},
                {"bounce_ignored_count", r.bounce_ignored_count},
                {"anomaly_flags", r.anomaly_flags},
                {"formula_steps", r.formula_steps},
                {"away_segments", evidence_member(r.evidence, "away_segments")},
                {"events", evidence_member(r.evidence, "events")}};
}

// The first argument supplies "before" and the second "after", so swapping them reverses each
// entry. Equal results give an empty array. Figures outside these tests, such as overtime, appear
// only in the two day views.
Json simulation_diff(const DailyResult& a, const DailyResult& b) {
    Json diff = Json::array();
    auto entry = [&](std::string_view field, Json before, Json after) {
        diff.push_back(Json{{"field", field}, {"before", std::move(before)}, {"after", std::move(after)}});
    };
    if (a.status != b.status) entry("考勤状态", a.status, b.status);
    if (a.settlement_state != b.settlement_state) entry("核算状态", a.settlement_state, b.settlement_state);
    if (a.work_minutes != b.work_minutes) entry("核算工时(分)", a.work_minutes, b.work_minutes);
    if (a.late_minutes != b.late_minutes) entry("迟到(分)", a.late_minutes, b.late_minutes);
    if (a.early_leave_minutes != b.early_leave_minutes) entry("早退(分)", a.early_leave_minutes, b.early_leave_minutes);
    // Minutes and the abnormal flag share one entry. With 35 minutes on both sides, a stricter
    // draft threshold can still change "1次 / 35分" to "1次 / 35分 (异常)".
    if (a.away_minutes != b.away_minutes || a.away_abnormal != b.away_abnormal)
        entry("班内离岗", away_text(a), away_text(b));
    return diff;
}

}  // namespace tessaro::ta
