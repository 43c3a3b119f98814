/*
 * Finds approved requests that overlap a date range and spreads each into single days, collected
 * in a set so that overlapping requests give a day once. The query narrows by text comparison,
 * which matches date order because the dates are written year first. The loop then clips each
 * request to the range.
 */
#include "ta_shifts/roster_undo/approved_request_days.hpp"

#include <algorithm>
#include <tuple>

#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

// A request's last day is the local date of its end; a blank one falls back to its work date.
constexpr std::string_view kSelectApprovedRequests = R"sql(
SELECT r.user_id, r.work_date, r.last_day
FROM (SELECT user_id, work_date,
             coalesce(nullif(btrim(to_char(end_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD')), ''), work_date)
                 AS last_day
      FROM attendance_native.requests
      WHERE org_num = $1::int4 AND user_id = ANY ($2::int4[]) AND status = 'approved'
        AND request_type IN ('leave', 'trip', 'field') AND work_date <= $4::text) AS r
WHERE r.last_day >= $3::text
)sql";

}  // namespace

Result<std::set<EmployeeDay>> collect_approved_request_days(const db::DbPool& pool, std::int32_t org_num,
                                                            const std::vector<std::int32_t>& user_ids,
                                                            std::string_view first_date, std::string_view last_date) {
    std::set<EmployeeDay> days;
    if (user_ids.empty()) return days;
    auto first = parse_ymd_date(first_date);
    auto last = parse_ymd_date(last_date);
    // An unreadable bound gives an empty set, not an error, and no query is sent.
    if (!first || !last) return days;

    TRY(auto rows, (pool.query<std::int32_t, std::string, std::string>(kSelectApprovedRequests, org_num, user_ids,
                                                                       format_ymd(*first), format_ymd(*last))));
    for (const auto& [user, work_date, last_day] : rows) {
        auto from = parse_ymd_date(work_date);
        auto to = parse_ymd_date(last_day);
        if (!from || !to) continue;
        // A request from 2024-03-30 to 2024-04-02, with a range starting on 2024-04-01, adds April
        // 1 and 2. An end before the start adds nothing.
        for (LocalDate d = std::max(*from, *first); d <= std::min(*to, *last); d += std::chrono::days{1})
            days.emplace(user, format_ymd(d));
    }
    return days;
}

}  // namespace tessaro::ta
