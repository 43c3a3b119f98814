#include "ta_punches/intake/punch_work_date.hpp"

#include <algorithm>

#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/recompute/day_recompute.hpp"
#include "ta_punches/rules/rule_resolution.hpp"

namespace tessaro::ta {

namespace {

// A sign-out of the night: an "out" or undirected punch from one hour before the shift's end (but not
// before midnight) on.
constexpr std::string_view kNightSignedOut = R"sql(
SELECT EXISTS (
    SELECT 1 FROM attendance_native.punches
    WHERE org_num = $1::int4 AND user_id = $2::int4 AND work_date = $3::text AND punch_type IN ('out', 'auto')
      AND extract(epoch FROM punched_at)::int8 >= $4::int8)
)sql";

constexpr std::int32_t kLateMorningMinute = 601;  // 10:01: from here a punch always counts to its own date
constexpr std::int32_t kNightTailMinutes = 180;
constexpr std::int32_t kArrivalLeadMinutes = 120;

}  // namespace

Result<PunchDay> decide_punch_work_date(db::Executor& tx, std::int32_t org_num, std::int32_t user_id,
                                        std::int64_t t, std::string_view given_type) {
    std::int64_t day = local_day_of(t);
    std::int32_t minute = static_cast<std::int32_t>((t + kLocalOffsetSeconds - day * 86400) / 60);
    PunchDay calendar_day{day_text(day), false};
    if (minute >= kLateMorningMinute) return calendar_day;

    std::string previous = day_text(day - 1);
    TRY(AttendanceRule night, resolve_attendance_rule(tx, org_num, user_id, previous));
    if (!night.crosses_midnight || night.is_rest_day || minute > night.end_minute + kNightTailMinutes)
        return calendar_day;

    // The sign-out test reads the night's punches: both days are locked first, the earlier one first.
    TRY_DO(lock_employee_day(tx, org_num, user_id, previous));
    TRY_DO(lock_employee_day(tx, org_num, user_id, calendar_day.work_date));
    bool signed_out = false;
    if (auto threshold = date_minute_to_timestamp_wide(previous, 1440 + std::max(0, night.end_minute - 60))) {
        TRY(bool found, tx.query_one<bool>(kNightSignedOut, org_num, user_id, previous, *threshold));
        signed_out = found;
    }
    bool arrival_today = false;
    if (!signed_out && given_type == "in") {
        TRY(AttendanceRule today, resolve_attendance_rule(tx, org_num, user_id, calendar_day.work_date));
        arrival_today = !today.crosses_midnight && !today.is_rest_day &&
                        minute >= today.start_minute - kArrivalLeadMinutes;
    }
    bool counts_to_night = !signed_out && !arrival_today;
    return PunchDay{counts_to_night ? previous : calendar_day.work_date, true};
}

}  // namespace tessaro::ta
