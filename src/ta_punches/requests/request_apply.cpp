/*
 * Carries out an approved request inside the caller's transaction. A make-up is handed to the
 * punch intake and returns at once, without looking at the date range; other types walk their
 * days, locking and recomputing each.
 */
#include "ta_punches/requests/request_apply.hpp"

#include <algorithm>

#include "ta_punches/intake/punch_intake.hpp"
#include "ta_punches/recompute/day_recompute.hpp"

namespace tessaro::ta {

namespace {

// Days after the first, so the first day brings the total to 61.
constexpr int kMaxCoveredDaysAfterFirst = 60;

}  // namespace

Result<void> apply_approved_request(db::Executor& tx, std::string_view request_type, std::string_view sub_type,
                                    std::int64_t start_at, LocalDate first, LocalDate last, std::int32_t org_num,
                                    std::int32_t user_id) {
    if (request_type == "makeup") {
        NewPunch punch;
        punch.org_num = org_num;
        punch.user_id = user_id;
        punch.punched_at = start_at;
        // A sub-type other than "out" is written as an "in" punch.
        punch.punch_type = sub_type == "out" ? "out" : "in";
        punch.source_type = "manual_makeup";
        punch.device_name = "补卡审批通过";
        punch.verify_mode = "makeup";
        punch.location_text = "审批补卡";
        punch.note = "补卡审批自动写入";
        punch.auto_confirm_user_signback = true;
        TRY_DO(record_punch_in(tx, punch, "", std::nullopt));
        return {};
    }
    // A request from 1 March to 31 May stops at 30 April. If last lies before first, the loop does
    // not run and the call succeeds.
    const LocalDate end = std::min(last, first + std::chrono::days{kMaxCoveredDaysAfterFirst});
    // Ascending dates: the order in which one employee's day locks are taken everywhere.
    for (LocalDate day = first; day <= end; day += std::chrono::days{1}) {
        const std::string date = format_ymd(day);
        TRY_DO(lock_employee_day(tx, org_num, user_id, date));
        TRY_DO(recompute_attendance_day_locked(tx, org_num, user_id, date));
    }
    return {};
}

}  // namespace tessaro::ta
