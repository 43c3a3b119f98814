#pragma once
// One organisation's away-monitoring policy: thresholds, the lunch window and the exemptions by which
// the day engine measures time away from the post. A value of the engine; the policy store loads it.
// A default-constructed policy is the one of an organisation without a stored row.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::ta {

// The work-hours mode of a policy that names none or an unknown one.
inline constexpr std::string_view default_work_hours_mode() { return "span"; }

struct AwayPolicy {
    bool enabled = true;
    std::int32_t threshold_minutes = 15;
    std::int32_t min_record_minutes = 0;
    std::int32_t bounce_ignore_seconds = 30;
    std::int32_t daily_threshold_minutes = 0;
    bool exclude_lunch_break = true;
    std::int32_t lunch_start_minute = 720;
    std::int32_t lunch_end_minute = 810;
    bool only_during_shift = true;
    bool exempt_approved_field = true;
    bool deduct_from_work_minutes = false;
    std::string work_hours_mode{default_work_hours_mode()};  // "span", "presence_sum", "shift_minus_absence"
    bool notify_dingtalk = false;
    std::vector<std::int32_t> notify_admin_user_ids;
};

}  // namespace tessaro::ta
