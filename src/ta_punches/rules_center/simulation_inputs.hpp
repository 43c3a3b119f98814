#pragma once
// The pure parts of the rule simulation: the request's made-up punches and approved absences read into
// the day engine's inputs, the shift and away-policy overrides applied to copies of the stored rule and
// policy, one day result written as the answer's day view, and the figures that differ between two.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/json_decode.hpp"
#include "core/json.hpp"
#include "ta_punches/engine/away_policy.hpp"
#include "ta_punches/engine/records.hpp"

namespace tessaro::ta {

struct SimPunchInput {
    std::string time;
    std::string punch_type;
    std::string device_name;

    static constexpr std::string_view record_name = "SimPunchInput";
    static bool decode_json(const Json& j, SimPunchInput& out, json_decode::DecodeError& err);
};

struct SimExcuseInput {
    std::string kind;
    std::string sub_type;
    std::string start_time;
    std::string end_time;

    static constexpr std::string_view record_name = "SimExcuseInput";
    static bool decode_json(const Json& j, SimExcuseInput& out, json_decode::DecodeError& err);
};

// Every key optional; absent and null both leave the stored setting.
struct ShiftOverride {
    std::optional<std::string> name;
    std::optional<std::int32_t> start_minute;
    std::optional<std::int32_t> end_minute;
    std::optional<bool> crosses_midnight;
    std::optional<std::int32_t> break_minutes;
    std::optional<std::int32_t> grace_late_minutes;
    std::optional<std::int32_t> grace_early_minutes;
    std::optional<std::int32_t> absent_after_minutes;
    std::optional<std::int32_t> flexible_minutes;
    std::optional<std::int32_t> min_work_minutes;
    std::optional<bool> require_sign_out;
    std::optional<std::int32_t> auto_overtime_after_minutes;
    std::optional<bool> is_rest_day;
    std::optional<std::string> signback_mode;
    std::optional<std::string> absent_review_mode;
    TESSARO_FIELDS(ShiftOverride, name, start_minute, end_minute, crosses_midnight, break_minutes, grace_late_minutes,
                   grace_early_minutes, absent_after_minutes, flexible_minutes, min_work_minutes, require_sign_out,
                   auto_overtime_after_minutes, is_rest_day, signback_mode, absent_review_mode)
};

struct PolicyOverride {
    std::optional<bool> enabled;
    std::optional<std::int32_t> threshold_minutes;
    std::optional<std::int32_t> min_record_minutes;
    std::optional<std::int32_t> bounce_ignore_seconds;
    std::optional<std::int32_t> daily_threshold_minutes;
    std::optional<bool> exclude_lunch_break;
    std::optional<std::int32_t> lunch_start_minute;
    std::optional<std::int32_t> lunch_end_minute;
    std::optional<bool> only_during_shift;
    std::optional<bool> exempt_approved_field;
    std::optional<bool> deduct_from_work_minutes;
    std::optional<std::string> work_hours_mode;
    TESSARO_FIELDS(PolicyOverride, enabled, threshold_minutes, min_record_minutes, bounce_ignore_seconds,
                   daily_threshold_minutes, exclude_lunch_break, lunch_start_minute, lunch_end_minute,
                   only_during_shift, exempt_approved_field, deduct_from_work_minutes, work_hours_mode)
};

// A time of the work date: "HH:MM" or "HH:MM:SS" (an unreadable second counts as 0), and a leading
// "+1" or "+1 " moves it to the next day ("+10:30" is 00:30 of the next day). Unix seconds at UTC+8;
// none for a date or time that does not read.
std::optional<std::int64_t> parse_simulated_time(std::string_view date, std::string_view time);

struct SimulatedInputs {
    std::vector<EnginePunch> punches;
    std::vector<ApprovedExcuse> excuses;
};

// Punches and excuses whose times do not read are dropped; a punch's id is its 1-based position in the
// request.
SimulatedInputs build_simulated_inputs(std::string_view work_date, const std::vector<SimPunchInput>& punches,
                                       const std::vector<SimExcuseInput>& excuses);

// The given settings over a copy, clamped to their ranges (no consistency between fields is tested).
AttendanceRule apply_shift_override(AttendanceRule rule, const ShiftOverride& o);
AwayPolicy apply_policy_override(AwayPolicy policy, const PolicyOverride& o);

// The day view of the answer.
Json serialize_simulation_result(const DailyResult& r);

// The figures that differ between the two results, in their fixed order.
Json simulation_diff(const DailyResult& current, const DailyResult& draft);

}  // namespace tessaro::ta
