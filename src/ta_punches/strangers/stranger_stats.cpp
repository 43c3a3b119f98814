/*
 * Gathers the figures and filter choices of the stranger page into one JSON answer. The handler
 * works out local day boundaries first, passes them to the counting queries as Unix seconds, and
 * then fills the days without captures with zeros. The queries run one after another on the pool
 * without a shared transaction, so a capture arriving in between may show in one figure and not in
 * another. Any query that fails ends the request with its error.
 */
#include "ta_punches/strangers/stranger_stats.hpp"

#include <map>
#include <tuple>

#include "core/auth/identity.hpp"
#include "core/json.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/strangers/stranger_access.hpp"
#include "ta_punches/strangers/stranger_retention.hpp"

namespace tessaro::ta::strangers {

namespace {

// A capture counts as one source by its device id, else its stored device name, else its channel
// column; ids and names share one set of texts.
constexpr std::string_view kCounters = R"sql(
SELECT count(*)::bigint AS total_count,
       count(*) FILTER (WHERE extract(epoch FROM captured_at) >= $2::int8)::bigint AS today_count,
       count(*) FILTER (WHERE extract(epoch FROM captured_at) >= $3::int8
                          AND extract(epoch FROM captured_at) < $2::int8)::bigint AS yesterday_count,
       count(*) FILTER (WHERE review_status = 'pending')::bigint AS pending_count,
       count(DISTINCT coalesce(device_id::text, nullif(device_name, ''), nullif(camera_channel, '')))::bigint AS device_count
FROM attendance_native.stranger_captures
WHERE org_num = $1::int4
)sql";

// Returns no row for a day without captures. The date text must keep the form that day_text
// produces, because the handler matches the two as strings.
constexpr std::string_view kDayCounts = R"sql(
SELECT to_char(captured_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD') AS day_str, count(*)::bigint AS cnt
FROM attendance_native.stranger_captures
WHERE org_num = $1::int4 AND extract(epoch FROM captured_at) >= $2::int8
GROUP BY 1
ORDER BY 1 ASC
)sql";

constexpr std::string_view kDevices = R"sql(
SELECT id, name, device_type FROM attendance_native.devices WHERE org_num = $1::int4 ORDER BY name ASC, id ASC
)sql";

// Channel names come from both the column and the extras. They are trimmed before UNION removes
// duplicates, so " Gate 1" and "Gate 1" give one choice, and blank names turn null and drop out.
constexpr std::string_view kChannels = R"sql(
SELECT ch FROM (
    SELECT nullif(btrim(camera_channel), '') AS ch FROM attendance_native.stranger_captures WHERE org_num = $1::int4
    UNION
    SELECT nullif(btrim(extra_json->>'camera'), '') AS ch FROM attendance_native.stranger_captures WHERE org_num = $1::int4
) c
WHERE ch IS NOT NULL
ORDER BY ch ASC
LIMIT 200
)sql";

constexpr std::string_view kPendingReviews = R"sql(
SELECT count(*)::bigint FROM attendance_native.legacy_identify_review_queue WHERE org_num = $1::int4 AND status = 'pending'
)sql";

}  // namespace

Result<http::Response> get_stranger_stats(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY_DO(require_stranger_read(who));

    const std::int64_t today = local_day_of(unix_now());
    // A day number counts local days, so its midnight lies eight hours before the same day's
    // midnight in UTC: day 20000 starts at 20000 * 86400 - 28800 = 1727971200.
    auto day_start = [](std::int64_t day) { return day * 86400 - kLocalOffsetSeconds; };
    // Six days back plus today makes seven: for day 20000 the window is 19994 to 20000.
    const std::int64_t window_first = today - 6;

    // Today's start must come before yesterday's, as $2 and $3. Yesterday's range ends just before
    // $2, so a capture at exactly midnight counts for today alone.
    TRY(auto counters, (pool.query_one<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>(
                           kCounters, who.org_num, day_start(today), day_start(today - 1))));
    TRY(auto days, (pool.query<std::string, std::int64_t>(kDayCounts, who.org_num, day_start(window_first))));
    TRY(auto devices, (pool.query<std::int64_t, std::string, std::string>(kDevices, who.org_num)));
    TRY(auto channels, pool.query<std::string>(kChannels, who.org_num));
    TRY(std::int64_t queue_pending, pool.query_one<std::int64_t>(kPendingReviews, who.org_num));
    TRY(std::int32_t retention_days, load_stranger_retention_days(pool, who.org_num));

    std::map<std::string, std::int64_t> per_day;
    for (auto& [day, count] : days) per_day[day] = count;
    Json trend = Json::array();
    // Walks the window rather than the query's rows, so the trend has seven entries in date order
    // even when there are no captures.
    for (std::int64_t i = 0; i < 7; ++i) {
        std::string date = day_text(window_first + i);
        auto it = per_day.find(date);
        trend.push_back(Json{{"date", date}, {"count", it == per_day.end() ? 0 : it->second}});
    }
    Json device_list = Json::array();
    for (auto& [id, name, type] : devices) device_list.push_back(Json{{"id", id}, {"name", name}, {"device_type", type}});

    auto& [total, today_count, yesterday_count, pending, sources] = counters;
    return json_response(Json{{"total_count", total},
                              {"today_count", today_count},
                              {"yesterday_count", yesterday_count},
                              {"pending_count", pending},
                              {"device_count", sources},
                              {"review_queue_pending", queue_pending},
                              {"retention_days", retention_days},
                              {"trend_7d", std::move(trend)},
                              {"devices", std::move(device_list)},
                              {"channels", channels}});
}

}  // namespace tessaro::ta::strangers
