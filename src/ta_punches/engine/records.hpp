#pragma once
// The records that cross the day engine's boundary: the effective rule of a day, the punches and
// approved requests it is judged on, and the day result with one verdict per capture and the away
// segments. Moments are Unix seconds; minutes of day belong to the work date (1440 and more lie on
// the next day). The state words are constant texts from fixed lists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ta_punches/engine/evidence_text.hpp"
#include "ta_punches/engine/standard_shift.hpp"

namespace tessaro::ta {

// The rule of one employee for one work date. The defaults are the built-in standard day shift.
struct AttendanceRule {
    std::optional<std::int64_t> shift_id;
    std::string shift_name{StandardDayShift::name};
    std::string rule_source = "fallback";  // "schedule", "group", "default_shift" or "fallback"
    std::string group_name;
    std::string signback_mode = "daily";
    std::string absent_review_mode = "auto";  // only "review" changes the verdict
    std::optional<std::int32_t> capture_start_minute;
    std::optional<std::int32_t> capture_end_minute;
    std::int32_t start_minute = StandardDayShift::start_minute;
    std::int32_t end_minute = StandardDayShift::end_minute;
    std::int32_t break_minutes = StandardDayShift::break_minutes;
    std::int32_t grace_late_minutes = StandardDayShift::grace_late_minutes;
    std::int32_t grace_early_minutes = StandardDayShift::grace_early_minutes;
    std::int32_t absent_after_minutes = StandardDayShift::absent_after_minutes;
    std::int32_t flexible_minutes = StandardDayShift::flexible_minutes;
    std::int32_t min_work_minutes = StandardDayShift::min_work_minutes;
    std::int32_t auto_overtime_after_minutes = StandardDayShift::auto_overtime_after_minutes;
    bool crosses_midnight = StandardDayShift::crosses_midnight;
    bool require_sign_out = StandardDayShift::require_sign_out;
    bool is_rest_day = false;
};

struct EnginePunch {
    std::int64_t id = 0;
    std::int64_t ts = 0;
    std::string punch_type;  // only "in" and "out" carry a direction
    std::string source_type;
    std::optional<std::int64_t> device_id;
    std::string device_name;
    std::string snapshot_url;
    std::optional<float> confidence;
};

// An approved leave, trip or field request; end_at is never before start_at.
struct ApprovedExcuse {
    std::string request_type;
    std::string sub_type;
    std::int64_t start_at = 0;
    std::int64_t end_at = 0;
};

namespace status {
inline constexpr std::string_view kNormal = "normal";
inline constexpr std::string_view kLate = "late";
inline constexpr std::string_view kEarlyLeave = "early_leave";
inline constexpr std::string_view kLateAndEarly = "late_and_early";
inline constexpr std::string_view kMissingPunch = "missing_punch";
inline constexpr std::string_view kAbsent = "absent";
inline constexpr std::string_view kOvertime = "overtime";
inline constexpr std::string_view kRest = "rest";
}  // namespace status

namespace presence {
inline constexpr std::string_view kNotArrived = "not_arrived";
inline constexpr std::string_view kOnDuty = "on_duty";
inline constexpr std::string_view kOffDuty = "off_duty";
inline constexpr std::string_view kAwayOngoing = "away_ongoing";
inline constexpr std::string_view kExcused = "excused";
inline constexpr std::string_view kRest = "rest";
}  // namespace presence

namespace settlement {
inline constexpr std::string_view kSettled = "settled";
inline constexpr std::string_view kInProgress = "in_progress";
inline constexpr std::string_view kPendingReview = "pending_review";
}  // namespace settlement

namespace disposition {
inline constexpr std::string_view kOutOfWindow = "out_of_window";
inline constexpr std::string_view kAcceptedIn = "accepted_in";
inline constexpr std::string_view kAcceptedField = "accepted_field";
inline constexpr std::string_view kAcceptedAmbiguous = "accepted_ambiguous";
inline constexpr std::string_view kAcceptedAwayOut = "accepted_away_out";
inline constexpr std::string_view kAcceptedReturnIn = "accepted_return_in";
inline constexpr std::string_view kAcceptedSignOut = "accepted_sign_out";
inline constexpr std::string_view kOrphanOut = "orphan_out";
inline constexpr std::string_view kFoldedDuplicateIn = "folded_duplicate_in";
inline constexpr std::string_view kFoldedDuplicateOut = "folded_duplicate_out";
inline constexpr std::string_view kIgnoredBounce = "ignored_bounce";
}  // namespace disposition

namespace away_status {
inline constexpr std::string_view kReturned = "returned";
inline constexpr std::string_view kAbnormal = "abnormal";
inline constexpr std::string_view kExempted = "exempted";
inline constexpr std::string_view kOngoing = "ongoing";
}  // namespace away_status

// The verdict on one capture.
struct EngineEvent {
    std::int64_t id = 0;
    std::int64_t ts = 0;
    std::string local_time;  // HH:MM:SS
    std::string punch_type;
    std::string source_type;
    std::string device_name;
    std::string snapshot_url;
    std::optional<float> confidence;
    std::string_view disposition;
    std::string reason;
};

// A stretch away from the post between an exit capture and the entry that ended it, or still open.
struct AwaySegment {
    std::int64_t out_punch_id = 0;
    std::optional<std::int64_t> in_punch_id;
    std::int64_t out_at = 0;
    std::optional<std::int64_t> return_at;
    std::int64_t latest_out_at = 0;
    std::string out_device_name;
    std::string in_device_name;
    std::int64_t raw_seconds = 0;
    std::int64_t lunch_deducted_seconds = 0;
    std::int64_t net_seconds = 0;
    std::int32_t duration_minutes = 0;
    std::int32_t folded_out_count = 0;
    bool is_ongoing = false;
    bool is_abnormal = false;
    std::string exempt_reason;
    std::string_view status;
};

struct DailyResult {
    std::string_view status;
    std::string_view presence_state;
    std::string_view settlement_state;
    std::optional<std::int64_t> first_in;
    std::optional<std::int64_t> last_out;
    std::string first_in_source;
    std::string last_out_source;
    std::optional<std::int64_t> latest_exit_capture_time;
    std::int32_t punch_count = 0;
    std::int32_t effective_event_count = 0;
    std::int32_t folded_event_count = 0;
    std::int32_t bounce_ignored_count = 0;
    std::int32_t work_minutes = 0;
    std::int32_t late_minutes = 0;
    std::int64_t late_seconds = 0;
    std::int32_t early_leave_minutes = 0;
    std::int32_t overtime_minutes = 0;
    std::int32_t away_count = 0;
    std::int32_t away_minutes = 0;
    std::int64_t away_net_seconds = 0;
    std::int32_t away_abnormal_count = 0;
    bool away_abnormal = false;
    std::int32_t ongoing_away_minutes = 0;
    bool is_mid_shift = false;
    std::vector<std::string> anomaly_flags;
    std::vector<std::string> formula_steps;
    std::vector<AwaySegment> away_segments;
    std::vector<EngineEvent> events;
    DayEvidence evidence;
};

}  // namespace tessaro::ta
