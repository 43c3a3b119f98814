#include "open_api/presence/presence_live.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

#include "core/text.hpp"
#include "open_api/presence/presence_ingest.hpp"
#include "open_api/value_helpers.hpp"
#include "ta_punches/away/away_policy_store.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::open_api::presence {

namespace {

// The active employees of the scope with today's presence state and day record, in the order of the
// answer. The confidence is read as text so that it shows as stored.
constexpr std::string_view kLivePresence = R"sql(
SELECT a.id::int4, coalesce(a.real_name, ''), coalesce(a.username, ''), coalesce(a.user_num, ''),
       coalesce(a.external_id, ''), coalesce(a.department_id, 0)::int4, d.name,
       ps.state,
       coalesce(to_char(ps.state_since AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI:SS'), ''),
       coalesce(to_char(ps.last_seen_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI:SS'), ''),
       floor(extract(epoch FROM ps.state_since))::int8,
       coalesce(ps.zone, ''), coalesce(ps.device_code, ''), coalesce(ps.device_name, ''),
       coalesce(ps.verify_mode, ''), ps.confidence::text, ps.active_away_event_id, coalesce(ps.extra_json::text, ''),
       dr.status
  FROM vorn_common.think_admin a
  LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
  LEFT JOIN attendance_native.presence_states ps ON ps.org_num = a.org_num AND ps.user_id = a.id AND ps.work_date = $2
  LEFT JOIN attendance_native.daily_records dr ON dr.org_num = a.org_num AND dr.user_id = a.id AND dr.work_date = $2
 WHERE a.org_num = $1 AND a.is_delete = 0 AND a.disable = 1 AND a.status = 1
   AND ($3::bool OR a.department_id = ANY($4::int4[]))
 ORDER BY a.department_id, a.id)sql";

std::string state_of(const std::optional<std::string>& presence, const std::optional<std::string>& day_status) {
    if (presence) return *presence;
    if (day_status && (*day_status == "leave" || *day_status == "trip" || *day_status == "field")) return "leave";
    return "unknown";
}

}  // namespace

std::int64_t live_away_seconds(std::optional<std::int64_t> since, std::int64_t now, const std::string& today,
                               const ta::AwayPolicy& policy) {
    if (!since || *since >= now) return 0;
    std::int64_t seconds = now - *since;
    if (policy.exclude_lunch_break && policy.lunch_start_minute < policy.lunch_end_minute) {
        auto start = ta::local_minute_to_epoch(today, policy.lunch_start_minute);
        auto end = ta::local_minute_to_epoch(today, policy.lunch_end_minute);
        if (start && end) {
            std::int64_t overlap = std::min(now, *end) - std::max(*since, *start);
            if (overlap > 0) seconds = std::max<std::int64_t>(0, seconds - overlap);
        }
    }
    return seconds;
}

bool is_abnormal_away(std::int64_t away_seconds, const ta::AwayPolicy& policy) {
    if (policy.threshold_minutes > 0) return away_seconds / 60 >= policy.threshold_minutes;
    return away_seconds >= 1;
}

OpenResult<OpenAnswer> get_presence_live_body(const OpenCall& call, PresenceLiveQuery query) {
    const db::DbPool& pool = call.key.pool;
    std::int32_t org_num = call.key.org_num;
    auto policy = ta::load_away_policy(pool, org_num);
    if (!policy) return std::unexpected(attendance_error(policy.error()));
    std::int64_t now = ta::unix_now();
    std::string today = ta::local_date_text(now);

    TRY(FeedDepartments scope, feed_departments(pool, org_num, query.department_id));

    auto rows = pool.query<std::int32_t, std::string, std::string, std::string, std::string, std::int32_t,
                           std::optional<std::string>, std::optional<std::string>, std::string, std::string,
                           std::optional<std::int64_t>, std::string, std::string, std::string, std::string,
                           std::optional<std::string>, std::optional<std::int64_t>, std::string,
                           std::optional<std::string>>(kLivePresence, org_num, today, scope.whole_org, scope.ids);
    if (!rows) return std::unexpected(open_db_failure(rows.error()));

    std::string state_filter = text::trimmed(query.state.value_or(""));
    std::string zone_filter = text::to_lower_ascii(text::trim(query.zone.value_or("")));
    bool only_abnormal = query.only_abnormal_away.value_or(false);

    std::int64_t on_duty = 0, away = 0, abnormal_away = 0, off_duty = 0, leave = 0, unknown = 0;
    Json items = Json::array();
    for (const auto& row : *rows) {
        const auto& [id, real_name, username, user_num, external_id, department_id, department_name, presence,
                     state_since, last_seen_at, since_epoch, zone, device_code, device_name, verify_mode, confidence,
                     active_away, extra_text, day_status] = row;
        std::string state = state_of(presence, day_status);
        std::int64_t away_minutes = 0;
        bool abnormal = false;
        if (state == "away") {
            std::int64_t seconds = live_away_seconds(since_epoch, now, today, *policy);
            away_minutes = seconds / 60;
            abnormal = is_abnormal_away(seconds, *policy);
        }
        if (state == "on_duty") ++on_duty;
        else if (state == "away") ++away, abnormal_away += abnormal ? 1 : 0;
        else if (state == "off_duty") ++off_duty;
        else if (state == "leave") ++leave;
        else ++unknown;

        if (!state_filter.empty() && state != state_filter) continue;
        if (!zone_filter.empty() && text::to_lower_ascii(zone) != zone_filter) continue;
        if (only_abnormal && !abnormal) continue;

        std::string name = text::trimmed(real_name);
        Json conf = nullptr;
        if (confidence) {
            try {
                conf = std::stod(*confidence);
            } catch (...) {
                conf = nullptr;
            }
        }
        items.push_back(Json{{"user_id", id},
                             {"user_name", name.empty() ? username : name},
                             {"username", username},
                             {"employee_no", user_num},
                             {"external_id", external_id},
                             {"department_id", department_id},
                             {"department_name", department_name.value_or("未分配部门")},
                             {"state", state},
                             {"state_since", state_since},
                             {"last_seen_at", last_seen_at},
                             {"away_minutes", away_minutes},
                             {"is_abnormal_away", abnormal},
                             {"zone", zone},
                             {"device_code", device_code},
                             {"device_name", device_name},
                             {"verify_mode", verify_mode},
                             {"confidence", conf},
                             {"active_away_event_id", active_away ? Json(*active_away) : Json(nullptr)},
                             {"extra_json", parse_stored_extra_json(extra_text)}});
    }
    std::int64_t total = on_duty + away + off_duty + leave + unknown;
    return OpenAnswer{200, Json{{"ok", true},
                                {"date", today},
                                {"threshold_minutes", policy->threshold_minutes},
                                {"summary",
                                 {{"total", total},
                                  {"on_duty", on_duty},
                                  {"away", away},
                                  {"abnormal_away", abnormal_away},
                                  {"off_duty", off_duty},
                                  {"leave", leave},
                                  {"unknown", unknown}}},
                                {"items", std::move(items)}}};
}

}  // namespace tessaro::open_api::presence
