/*
 * Loads one employee's approved requests for a date with a single query and splits them by type.
 * Overtime requests are reduced to a per-day share and summed, and the others become excuses in
 * the query's order. Both public overloads run the same template, one on the pool and one inside a
 * caller's transaction.
 */
#include "ta_punches/recompute/approved_requests.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/engine/text_build.hpp"

namespace tessaro::ta {

namespace {

// Dates compare as texts in byte order, whatever the database's collation.
constexpr std::string_view kSelectApprovedRequests = R"sql(
SELECT request_type, COALESCE(sub_type, ''),
       floor(extract(epoch FROM start_at))::int8, floor(extract(epoch FROM end_at))::int8,
       duration_hours::text
FROM attendance_native.requests
WHERE org_num = $1::int4 AND user_id = $2::int4 AND status = 'approved'
  AND request_type IN ('leave', 'trip', 'field', 'overtime')
  AND (work_date = $3
       OR (to_char(start_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD') COLLATE "C" <= $3::text COLLATE "C"
           AND to_char(end_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD') COLLATE "C" >= $3::text COLLATE "C"))
ORDER BY id DESC
)sql";

constexpr std::int32_t kMaxMinutes = std::numeric_limits<std::int32_t>::max();

}  // namespace

// Four hours from 22:00 to 02:00 the next day touch two local days, so each gets 4 / 2 * 60 = 120
// minutes. One hour over seven days gives 8.57, rounded to 9.
std::int32_t overtime_minutes_per_day(float duration_hours, std::int64_t start_at, std::int64_t end_at) {
    std::int64_t days = 1;
    // When the end is not after the start, or a day lies outside the calendar, the count stays at
    // 1. The divisor is therefore at least 1.
    if (end_at > start_at) {
        std::int64_t first = local_day_of(start_at);
        std::int64_t last = local_day_of(end_at);
        if (day_in_calendar(first) && day_in_calendar(last) && last >= first) days = last - first + 1;
    }
    // NaN and negative hours count as zero, which keeps the later cast to an integer defined.
    float hours = std::isnan(duration_hours) || duration_hours < 0.0f ? 0.0f : duration_hours;
    float share = std::round(hours / static_cast<float>(days) * 60.0f);
    // 2147483520 is the largest float below 2^31; beyond it (or infinite) the share is the 32-bit maximum.
    if (share > 2147483520.0f) return kMaxMinutes;
    return static_cast<std::int32_t>(share);
}

namespace {

template <class Db>
Result<ApprovedRequestsOfDay> load_on(Db& pool, std::int32_t org_num, std::int32_t user_id,
                                      std::string_view work_date) {
    TRY(auto rows, (pool.template query<std::string, std::string, std::int64_t, std::int64_t, std::string>(
                       kSelectApprovedRequests, org_num, user_id, work_date)));
    ApprovedRequestsOfDay out;
    for (auto& [type, sub_type, start_at, end_at, hours_text] : rows) {
        if (type == "overtime") {
            // The text form of a real is exact; strtof also reads "NaN" and "Infinity".
            float hours = std::strtof(hours_text.c_str(), nullptr);
            // Added in 64 bits before clamping, because a single share can already be the 32-bit
            // maximum and a second one would overflow.
            out.approved_overtime_minutes = clamp_i32(static_cast<std::int64_t>(out.approved_overtime_minutes) +
                                                      overtime_minutes_per_day(hours, start_at, end_at));
            continue;
        }
        // An end before the start is raised to the start, so an excuse has no negative length.
        out.excuses.push_back(ApprovedExcuse{std::move(type), std::move(sub_type), start_at, std::max(end_at, start_at)});
    }
    return out;
}

}  // namespace

Result<ApprovedRequestsOfDay> load_approved_requests_for_day(const db::DbPool& pool, std::int32_t org_num,
                                                             std::int32_t user_id, std::string_view work_date) {
    return load_on(pool, org_num, user_id, work_date);
}

Result<ApprovedRequestsOfDay> load_approved_requests_for_day(db::Executor& tx, std::int32_t org_num,
                                                             std::int32_t user_id, std::string_view work_date) {
    return load_on(tx, org_num, user_id, work_date);
}

}  // namespace tessaro::ta
