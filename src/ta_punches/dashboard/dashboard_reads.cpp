/*
 * Runs the SQL behind the dashboard and shapes the rows into structs and JSON arrays. The caller's
 * scope becomes two optional conditions that the feed, the pending requests and the trend take as
 * parameters, while the other reads go by organisation or by user id. read_dashboard collects
 * everything in one DashboardReads. read_avatars stands apart because its user ids are known only
 * once the feed has been folded. Columns are bound by position throughout, so a SELECT list, its
 * C++ type list and the names that unpack it must change together.
 */
#include "ta_punches/dashboard/dashboard_reads.hpp"

#include <tuple>

#include "ta_punches/hours.hpp"
#include "ta_punches/lists/list_support.hpp"
#include "ta_punches/lists/snapshot_url.hpp"
#include "ta_punches/terminal_online.hpp"

namespace tessaro::ta {

namespace {

// $1 the organisation, then the two filters: a null user or department list sets no condition.
constexpr std::string_view kSelectFeedPunches = R"sql(
SELECT p.id, p.user_id, a.username, a.real_name, coalesce(d.name, '未分配部门'), p.work_date, p.punch_type,
       p.source_type, p.device_name, p.verify_mode, p.location_text, p.confidence, p.snapshot_url,
       to_char(p.punched_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI:SS'), floor(extract(epoch FROM p.punched_at))::int8
FROM attendance_native.punches p
JOIN vorn_common.think_admin a ON a.id = p.user_id
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
WHERE p.org_num = $1::int4 AND p.work_date >= $2::text
  AND ($3::int4 IS NULL OR p.user_id = $3::int4)
  AND ($4::int4[] IS NULL OR a.department_id = ANY ($4::int4[]))
ORDER BY p.punched_at DESC, p.id DESC
LIMIT 180
)sql";

// The left join keeps employees without a department and gives them a placeholder name. Under a
// department filter they drop out all the same, because a null department_id never equals a listed
// id. The inner join also matches the organisation, so a request whose user is not an employee of
// it is left out. The highest ids come first, which decides which 20 remain when there are more.
constexpr std::string_view kSelectPendingRequests = R"sql(
SELECT r.id, r.user_id, a.real_name, a.username, coalesce(d.name, '未分配部门'), r.request_type,
       coalesce(r.sub_type, ''), r.work_date, r.duration_hours
FROM attendance_native.requests r
JOIN vorn_common.think_admin a ON a.id = r.user_id AND a.org_num = r.org_num
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
WHERE r.org_num = $1::int4 AND r.status = 'pending'
  AND ($2::int4 IS NULL OR r.user_id = $2::int4)
  AND ($3::int4[] IS NULL OR a.department_id = ANY ($3::int4[]))
ORDER BY r.id DESC
LIMIT 20
)sql";

// Online (TESSARO_TERMINAL_ONLINE) first; pending: never heard from.
constexpr std::string_view kSelectTerminals = R"sql(
SELECT id, name, device_type, direction, total_punches,
       CASE WHEN last_heartbeat_at IS NULL THEN 'pending'
            WHEN )sql" TESSARO_TERMINAL_ONLINE R"sql( THEN 'online'
            ELSE 'offline' END,
       coalesce(to_char(last_heartbeat_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI:SS'), '')
FROM attendance_native.devices
WHERE org_num = $1::int4 AND enabled
ORDER BY )sql" TESSARO_TERMINAL_ONLINE R"sql( DESC, id
LIMIT 24
)sql";

// The four status lists do not overlap, so a record counts in one column at most. A status in none
// of them adds to no column, yet its away figures still enter the sums. Dates are compared as
// text, which follows the calendar only while work_date is zero-padded year-month-day. The int8
// casts give the sums the type that the C++ side reads. A day without records yields no row.
constexpr std::string_view kSelectTrend = R"sql(
SELECT dr.work_date,
       count(*) FILTER (WHERE dr.status IN ('normal', 'overtime')),
       count(*) FILTER (WHERE dr.status IN ('late', 'early_leave', 'late_and_early')),
       count(*) FILTER (WHERE dr.status IN ('absent', 'missing_punch')),
       count(*) FILTER (WHERE dr.status IN ('leave', 'trip', 'field')),
       coalesce(sum(dr.away_count), 0)::int8, coalesce(sum(dr.away_minutes), 0)::int8
FROM attendance_native.daily_records dr
JOIN vorn_common.think_admin a ON a.id = dr.user_id AND a.org_num = dr.org_num
WHERE dr.org_num = $1::int4 AND dr.work_date >= $2::text AND dr.work_date <= $3::text
  AND ($4::int4 IS NULL OR dr.user_id = $4::int4)
  AND ($5::int4[] IS NULL OR a.department_id = ANY ($5::int4[]))
GROUP BY dr.work_date
ORDER BY dr.work_date
)sql";

// The organisation's counts in one statement: strangers captured since local midnight and waiting
// for review, API keys in force and webhooks switched on.
constexpr std::string_view kSelectCounts = R"sql(
SELECT (SELECT count(*) FROM attendance_native.stranger_captures
         WHERE org_num = $1::int4 AND captured_at >= to_timestamp($2::int8)),
       (SELECT count(*) FROM attendance_native.stranger_captures WHERE org_num = $1::int4 AND review_status = 'pending'),
       (SELECT count(*) FROM ruvodev_native.api_keys
         WHERE org_num = $1::int4 AND enabled AND (expires_at IS NULL OR expires_at > now())),
       (SELECT count(*) FROM ruvodev_native.open_webhooks WHERE org_num = $1::int4 AND enabled)
)sql";

// The day is the stored work_date, not the calendar date of punched_at, so a punch filed under
// another work day does not show here. Rows run from the earliest punch to the latest, the reverse
// of the feed, and the id settles equal times.
constexpr std::string_view kSelectOwnPunches = R"sql(
SELECT id, punch_type, source_type, device_name, verify_mode, receipt_no, user_signback_status, location_text,
       to_char(punched_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI:SS')
FROM attendance_native.punches
WHERE org_num = $1::int4 AND user_id = $2::int4 AND work_date = $3::text
ORDER BY punched_at, id
)sql";

// An aggregate without GROUP BY returns one row even when no record matches, which is what
// query_one relies on. In that case the counts are 0 but the sums are null, hence the coalesce.
// Days on leave, trip or field work fall in none of the three counts, though their minutes are
// still summed.
constexpr std::string_view kSelectOwnMonth = R"sql(
SELECT count(*) FILTER (WHERE status IN ('normal', 'overtime')),
       count(*) FILTER (WHERE status IN ('late', 'early_leave', 'late_and_early')),
       count(*) FILTER (WHERE status IN ('absent', 'missing_punch')),
       coalesce(sum(away_count), 0)::int8, coalesce(sum(away_minutes), 0)::int8, coalesce(sum(work_minutes), 0)::int8
FROM attendance_native.daily_records
WHERE org_num = $1::int4 AND user_id = $2::int4 AND work_date >= $3::text AND work_date <= $4::text
)sql";

// The third column tells whether app_id or tenant_id holds more than spaces. read_channels uses it
// with the enabled flag to decide whether to list the platform. Primary connectors sort first
// because true ranks above false in descending order.
constexpr std::string_view kSelectPlatformConnectors = R"sql(
SELECT platform, enabled, btrim(app_id) <> '' OR btrim(tenant_id) <> '', coalesce(last_sync_status, 'idle')
FROM ruvodev_native.platform_connectors
WHERE org_num = $1::int4 AND platform <> 'open_webhook'
ORDER BY is_primary DESC, platform
)sql";

// Only enabled connectors are selected, unlike the platforms above, where a disabled one can still
// be listed.
constexpr std::string_view kSelectAttendanceConnectors = R"sql(
SELECT connector_key, name, enabled, coalesce(last_sync_status, 'idle')
FROM attendance_native.ta_connectors
WHERE org_num = $1::int4 AND connector_key <> 'dingtalk_att' AND enabled
ORDER BY connector_key
)sql";

// A user without a stored avatar gives no row, so callers must expect missing ids.
constexpr std::string_view kSelectAvatars = R"sql(
SELECT user_id, avatar_data FROM ruvodev_native.user_avatars WHERE org_num = $1::int4 AND user_id = ANY ($2::int4[])
)sql";

using OptText = std::optional<std::string>;

// An unknown platform is shown under its own key, so a new one appears in the list before it has a
// label here. The match is exact, including case.
std::string platform_label(const std::string& platform) {
    static const std::map<std::string, std::string> kLabels{
        {"wecom", "企业微信"}, {"slack", "Slack"},          {"feishu", "飞书"},
        {"google", "Google"},   {"outlook", "Microsoft 365"}, {"dingtalk", "钉钉同步"}};
    auto it = kLabels.find(platform);
    return it == kLabels.end() ? platform : it->second;
}

Result<std::vector<FeedPunch>> read_feed(db::Executor& db, std::int32_t org, const DashboardDays& days,
                                         const DashboardFilters& f) {
    // The extra parentheses keep the commas of the template arguments from splitting the TRY
    // macro's arguments. Only the real name and the confidence are read as optional. The other
    // columns are read as plain values.
    TRY(auto rows, (db.query<std::int64_t, std::int32_t, std::string, OptText, std::string, std::string, std::string,
                             std::string, std::string, std::string, std::string, std::optional<float>, std::string,
                             std::string, std::int64_t>(kSelectFeedPunches, org, days.week_start, f.only_user_id,
                                                        f.allowed_department_ids)));
    std::vector<FeedPunch> out;
    out.reserve(rows.size());
    for (auto& [id, user, username, real_name, department, date, type, source, device, verify, location, confidence,
                snapshot, time, epoch] : rows) {
        FeedPunch p;
        p.id = id;
        p.user_id = user;
        // Has to come before the next line, which moves username away. The display name is made
        // from both names.
        p.user_name = employee_display_name(real_name, username);
        p.username = std::move(username);
        p.department_name = std::move(department);
        p.work_date = std::move(date);
        p.punch_type = std::move(type);
        p.source_type = std::move(source);
        p.device_name = std::move(device);
        p.verify_mode = std::move(verify);
        p.location_text = std::move(location);
        p.confidence = confidence;
        p.snapshot_url = normalize_snapshot_url(id, snapshot);
        p.punched_time = std::move(time);
        // Whole seconds since the epoch, the fraction cut off by the query. punched_time above is
        // the same moment as a local time of day without a date.
        p.punched_epoch = epoch;
        out.push_back(std::move(p));
    }
    return out;
}

// Department and sub type arrive as text in every row, since the query replaces a null with the
// placeholder or an empty text. The user name falls to employee_display_name, because real_name
// may be null.
Result<Json> read_pending_requests(db::Executor& db, std::int32_t org, const DashboardFilters& f) {
    TRY(auto rows, (db.query<std::int64_t, std::int32_t, OptText, std::string, std::string, std::string, std::string,
                             std::string, float>(kSelectPendingRequests, org, f.only_user_id,
                                                 f.allowed_department_ids)));
    // Starting from an array makes an empty result [] rather than null, and the kpi figures take
    // its size.
    Json out = Json::array();
    for (auto& [id, user, real_name, username, department, type, sub_type, date, hours] : rows)
        out.push_back(Json{{"id", id},
                           {"user_id", user},
                           {"user_name", employee_display_name(real_name, username)},
                           {"department_name", std::move(department)},
                           {"request_type", std::move(type)},
                           {"sub_type", std::move(sub_type)},
                           {"work_date", std::move(date)},
                           {"duration_hours", hours_one_decimal(hours)}});
    return out;
}

// No scope filter applies: a caller limited to one department gets the same terminals as anyone
// else in the organisation. The status is worked out in SQL and counted again by kpi_json, so its
// texts must match there. last_heartbeat carries only the time of day and is empty for a terminal
// that is still pending.
Result<Json> read_terminals(db::Executor& db, std::int32_t org) {
    TRY(auto rows, (db.query<std::int64_t, std::string, std::string, std::string, std::int64_t, std::string,
                             std::string>(kSelectTerminals, org)));
    Json out = Json::array();
    for (auto& [id, name, type, direction, punches, status, heartbeat] : rows)
        out.push_back(Json{{"id", id},
                           {"name", std::move(name)},
                           {"device_type", std::move(type)},
                           {"direction", std::move(direction)},
                           {"status", std::move(status)},
                           {"total_punches", punches},
                           {"last_heartbeat", std::move(heartbeat)}});
    return out;
}

// Platforms come first, then the attendance connectors, each group in its query's order. Both take
// the same five keys, so the reader of the list need not tell them apart.
Result<Json> read_channels(db::Executor& db, std::int32_t org) {
    Json out = Json::array();
    TRY(auto platforms, (db.query<std::string, bool, bool, std::string>(kSelectPlatformConnectors, org)));
    for (auto& [platform, enabled, configured, status] : platforms) {
        // A platform is left out only when it is both switched off and not configured. One that is
        // switched on without credentials stays, and so does a configured one that is switched
        // off.
        if (!enabled && !configured) continue;
        // The platform is copied, not moved, because the label on the next line still reads it.
        out.push_back(Json{{"key", platform},
                           {"label", platform_label(platform)},
                           {"enabled", enabled},
                           {"configured", configured},
                           {"last_sync_status", std::move(status)}});
    }
    TRY(auto connectors, (db.query<std::string, std::string, bool, std::string>(kSelectAttendanceConnectors, org)));
    // The table has no such column in this query, so configured is set to true for each of these
    // connectors.
    for (auto& [key, name, enabled, status] : connectors)
        out.push_back(Json{{"key", std::move(key)},
                           {"label", std::move(name)},
                           {"enabled", enabled},
                           {"configured", true},
                           {"last_sync_status", std::move(status)}});
    return out;
}

}  // namespace

// The pair is the single user first, then the departments. A scope on departments 4 and 9 gives no
// user and the list 4, 9. A null list lifts the condition in SQL, whereas an empty one matches no
// employee, so the two must not be swapped. A kind that no case returns for ends at the last line,
// the caller alone, which is the narrowest scope.
DashboardFilters dashboard_filters(const DepartmentScope& scope) {
    switch (scope.kind) {
        case DepartmentScope::Kind::All: return {};
        case DepartmentScope::Kind::Departments: return {std::nullopt, scope.departments};
        case DepartmentScope::Kind::SelfOnly: break;
    }
    return {scope.user_id, std::nullopt};
}

// The filters reach only the feed, the pending requests and the trend. The caller's own punches
// and month are read by user id, so they do not depend on the department scope.
Result<DashboardReads> read_dashboard(db::Executor& db, std::int32_t org, std::int32_t caller,
                                      const DashboardDays& days, const DashboardFilters& f) {
    DashboardReads r;
    TRY(r.feed, read_feed(db, org, days, f));
    TRY(r.pending_requests, read_pending_requests(db, org, f));
    TRY(r.devices, read_terminals(db, org));

    TRY(auto trend, (db.query<std::string, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                              std::int64_t>(kSelectTrend, org, days.week_start, days.today, f.only_user_id,
                                            f.allowed_department_ids)));
    // Days without records stay absent from the map, and trend_json fills them in. The values go
    // into TrendDay by position, in the order of the SELECT.
    for (auto& [date, normal, abnormal, missing, leave, away_count, away_minutes] : trend)
        r.trend[date] = TrendDay{normal, abnormal, missing, leave, away_count, away_minutes};

    // local_midnight is in epoch seconds, as to_timestamp expects. It bounds only the first count.
    // The strangers waiting for review are counted whatever their capture date.
    TRY(auto counts, (db.query_one<std::int64_t, std::int64_t, std::int64_t, std::int64_t>(kSelectCounts, org,
                                                                                          days.local_midnight)));
    // The order must follow the SELECT. All four are the same integer type, so a swapped pair
    // would compile and quietly show the wrong figure.
    std::tie(r.strangers_today, r.strangers_pending, r.active_api_keys, r.active_webhooks) = counts;

    TRY(auto own, (db.query<std::int64_t, std::string, std::string, std::string, std::string, std::string,
                            std::string, std::string, std::string>(kSelectOwnPunches, org, caller, days.today)));
    for (auto& [id, type, source, device, verify, receipt, signback, location, time] : own)
        r.own_punches.push_back(Json{{"id", id},
                                     {"punch_type", std::move(type)},
                                     {"source_type", std::move(source)},
                                     {"device_name", std::move(device)},
                                     {"verify_mode", std::move(verify)},
                                     {"receipt_no", std::move(receipt)},
                                     {"user_signback_status", std::move(signback)},
                                     {"location_text", std::move(location)},
                                     {"local_time", std::move(time)}});

    // Covers the first of the month up to and including today, so records dated later in the month
    // do not count.
    TRY(auto month, (db.query_one<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                  std::int64_t>(kSelectOwnMonth, org, caller, days.month_start, days.today)));
    // Bound by reference to the row and passed on by position. The six values share one type, so
    // OwnMonth's field order has to stay in step with the query.
    auto& [normal, late, missing, away_count, away_minutes, work] = month;
    r.own_month = OwnMonth{normal, late, missing, away_count, away_minutes, work};

    TRY(r.channels, read_channels(db, org));
    return r;
}

Result<std::map<std::int32_t, std::string>> read_avatars(db::Executor& db, std::int32_t org,
                                                        const std::vector<std::int32_t>& user_ids) {
    std::map<std::int32_t, std::string> out;
    // With no users to look up, the statement is not sent at all.
    if (user_ids.empty()) return out;
    TRY(auto rows, (db.query<std::int32_t, std::string>(kSelectAvatars, org, user_ids)));
    // Should a user have more than one row, the last one read wins.
    for (auto& [user, avatar] : rows) out[user] = std::move(avatar);
    return out;
}

}  // namespace tessaro::ta
