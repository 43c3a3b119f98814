/*
 * Picks which touched days to re-evaluate by reading stored results in one broad query and
 * narrowing them in memory. The query covers all the employees over the span from the earliest to
 * the latest date, and the set of wanted pairs then drops what was not asked for.
 */
#include "ta_shifts/roster_undo/schedule_recompute.hpp"

#include <optional>
#include <set>
#include <string_view>
#include <tuple>

#include "ta_punches/recompute/day_recompute.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

constexpr std::string_view kSelectStoredDays = R"sql(
SELECT user_id, work_date FROM attendance_native.daily_records
WHERE org_num = $1::int4 AND user_id = ANY ($2::int4[]) AND work_date >= $3::text AND work_date <= $4::text
)sql";

}  // namespace

void recompute_schedule_days(const db::DbPool& pool, std::int32_t org_num,
                             const std::vector<std::pair<std::int32_t, std::string>>& days, const Clock& clock) {
    const std::string today = format_ymd(today_local_date(clock));
    std::set<std::int32_t> users;
    std::set<std::pair<std::int32_t, std::string_view>> wanted;
    std::optional<std::string_view> first, last;
    for (const auto& [user, date] : days) {
        // Both sides are year-first text, so comparing strings compares dates.
        if (date > today) continue;
        users.insert(user);
        // The set and the bounds hold views into the caller's list, which must stay unchanged
        // until the loop below ends.
        wanted.emplace(user, date);
        if (!first || date < *first) first = date;
        if (!last || date > *last) last = date;
    }
    if (wanted.empty()) return;

    auto stored = pool.query<std::int32_t, std::string>(kSelectStoredDays, org_num,
                                                        std::vector<std::int32_t>(users.begin(), users.end()),
                                                        *first, *last);
    if (!stored) return;
    // With employee 7 on May 1 and employee 9 on May 3, the query may also return 7 on May 3; that
    // pair is not wanted and is skipped.
    for (const auto& [user, date] : *stored)
        if (wanted.contains({user, date})) (void)recompute_attendance_day(pool, org_num, user, date);
}

}  // namespace tessaro::ta
