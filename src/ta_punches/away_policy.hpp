#pragma once
// One organisation's away-monitoring policy: thresholds, the lunch window and the exemptions by which
// time away from the post is measured. Without a stored row every field has its default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::ta {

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
    std::string work_hours_mode = "span";  // "span", "presence_sum", "shift_minus_absence"
    bool notify_dingtalk = false;
    std::vector<std::int32_t> notify_admin_user_ids;
};

// The organisation's stored policy, or the defaults when it has none (nothing is inserted). A database
// failure is logged and answered 500 "数据操作失败".
Result<AwayPolicy> load_away_policy(const db::DbPool& pool, std::int32_t org_num);
Result<AwayPolicy> load_away_policy(db::Executor& tx, std::int32_t org_num);

// The moment at which the local clock (UTC+8) shows `minute` minutes after midnight of the work date;
// minutes beyond the day fall on later or earlier days. The date is trimmed of surrounding white
// space first; absent when it is no "YYYY-MM-DD" date.
std::optional<std::int64_t> local_minute_to_epoch(std::string_view work_date, std::int32_t minute);
std::optional<std::int64_t> local_minute_to_epoch_wide(std::string_view work_date, std::int64_t minute);

}  // namespace tessaro::ta
