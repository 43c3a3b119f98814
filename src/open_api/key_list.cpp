/*
 * Answers the console's API key view in one response: the organisation's keys, a page of its call
 * log, the counts of the last 24 hours, the accounts a key may act as and the available scopes.
 * The permission check runs first and yields the organisation number that every statement binds as
 * $1. The four reads are separate statements run in turn, so a call logged between them can be in
 * the counts and not in the page. A step that fails ends the request with its error, and no
 * partial answer is built.
 */
#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "open_api/key_admin.hpp"
#include "open_api/scopes.hpp"

namespace tessaro::open_api {

namespace {

// Filters of the call log alone; the keys, counts and account choices ignore them.
struct ApiKeyLogsQuery {
    // When absent it is bound as NULL, which switches the condition off. The organisation
    // condition still holds, so another organisation's key id gives an empty page.
    std::optional<std::int64_t> key_id;
    // Absent and false mean the same: successful and failed calls are both listed.
    std::optional<bool> errors_only;
    // Exclusive upper bound: passing the last id of one page starts the next just below it. Rows
    // logged in the meantime have higher ids and do not shift the pages, as an offset would.
    std::optional<std::int64_t> before_id;
    TESSARO_FIELDS(ApiKeyLogsQuery, key_id, errors_only, before_id)
};

constexpr std::int64_t kLogPage = 60;
// Administrators sort first, so at the cap the other accounts with the highest ids are the first
// to drop out.
constexpr std::int64_t kMaxActorOptions = 200;

// Times are answered in UTC, to the second, with the suffix Z; a missing time as "".
constexpr std::string_view kKeys = R"sql(
SELECT k.id, k.name, k.key_prefix, k.secret_enc <> '' AS recoverable, k.scopes, k.actor_user_id,
       CASE WHEN a.id IS NULL THEN '' ELSE coalesce(nullif(a.real_name, ''), a.username, '') END AS actor_name,
       k.platform, k.enabled,
       coalesce(to_char(k.expires_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'), ''),
       coalesce(to_char(k.last_used_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'), ''),
       k.last_error, k.request_count, k.error_count,
       to_char(k.created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')
  FROM ruvodev_native.api_keys k
  LEFT JOIN vorn_common.think_admin a ON a.id = k.actor_user_id AND a.org_num = k.org_num
 WHERE k.org_num = $1
 ORDER BY k.id DESC
)sql";

// One row more than a page tells whether another page follows.
constexpr std::string_view kLogs = R"sql(
SELECT id, key_id, key_prefix, key_name, method, path, action, actor_ext_id, status_code, ok, duration_ms,
       error_code, error_message, client_ip,
       to_char(created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')
  FROM ruvodev_native.api_key_logs
 WHERE org_num = $1 AND ($2::bigint IS NULL OR key_id = $2) AND (NOT $3::bool OR ok = false)
   AND ($4::bigint IS NULL OR id < $4)
 ORDER BY id DESC
 LIMIT $5
)sql";

// An aggregate without GROUP BY gives exactly one row, with zeros for an organisation without
// calls, so it can be read with query_one.
constexpr std::string_view kSummary = R"sql(
SELECT count(*) FILTER (WHERE created_at >= now() - interval '24 hours'),
       count(*) FILTER (WHERE created_at >= now() - interval '24 hours' AND ok = false)
  FROM ruvodev_native.api_key_logs
 WHERE org_num = $1
)sql";

// Usable accounts, administrators first.
constexpr std::string_view kActorOptions = R"sql(
SELECT a.id::int4, coalesce(nullif(btrim(a.real_name, E' \t\r\n'), ''), a.username, ''), coalesce(a.username, ''),
       coalesce(g.title, ''), coalesce(g.view_permissions, 0) = 2
  FROM vorn_common.think_admin a
  LEFT JOIN vorn_common.think_auth_group g ON g.id = a.groupid AND (g.org_num = a.org_num OR g.org_num = -1)
 WHERE a.org_num = $1 AND a.is_delete = 0 AND coalesce(a.disable, 1) <> 0
 ORDER BY coalesce(g.view_permissions, 0) = 2 DESC, a.id
 LIMIT $2
)sql";

}  // namespace

// The organisation comes from the resolved identity and not from a request parameter, so a caller
// cannot ask for another one's keys.
Result<http::Response> list_api_keys(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::require_settings_permission(req, pool));
    TRY(ApiKeyLogsQuery query, http::read_query<ApiKeyLogsQuery>(req));
    std::int32_t org = who.org_num;

    // Column types are matched to kKeys by position: a column added or moved there must change
    // here and in the structured binding of the loop below.
    TRY(auto keys, pool.query<std::int64_t, std::string, std::string, bool, std::vector<std::string>, std::int32_t,
                              std::string, std::string, bool, std::string, std::string, std::string, std::int64_t,
                              std::int64_t, std::string>(kKeys, org));
    // The key id is optional here because a log row may have none. The limit passed is 61, one
    // above the page size.
    TRY(auto logs, pool.query<std::int64_t, std::optional<std::int64_t>, std::string, std::string, std::string,
                              std::string, std::string, std::string, std::int32_t, bool, std::int32_t, std::string,
                              std::string, std::string, std::string>(kLogs, org, query.key_id,
                                                                     query.errors_only.value_or(false),
                                                                     query.before_id, kLogPage + 1));
    TRY(auto summary, pool.query_one<std::int64_t, std::int64_t>(kSummary, org));
    TRY(auto actors, pool.query<std::int32_t, std::string, std::string, std::string, bool>(kActorOptions, org,
                                                                                          kMaxActorOptions));

    // Of the stored secret only the flag "recoverable" leaves the database, true when the
    // encrypted text is not empty.
    Json key_items = Json::array();
    for (auto& [id, name, prefix, recoverable, scopes, actor, actor_name, platform, enabled, expires, used, error,
                requests, errors, created] : keys)
        key_items.push_back({{"id", id},
                             {"name", name},
                             {"key_prefix", prefix},
                             {"recoverable", recoverable},
                             {"scopes", scopes},
                             {"actor_user_id", actor},
                             {"actor_name", actor_name},
                             {"platform", platform},
                             {"enabled", enabled},
                             {"expires_at", expires},
                             {"last_used_at", used},
                             {"last_error", error},
                             {"request_count", requests},
                             {"error_count", errors},
                             {"created_at", created}});

    // With 61 rows read another page exists; with exactly 60 this is the last one. The count is
    // taken after the filters, so a client must repeat the same filters with each before_id.
    bool has_more = static_cast<std::int64_t>(logs.size()) > kLogPage;
    // Drops the oldest row, which comes back as the first row of the next page because its id is
    // below the last one kept.
    if (has_more) logs.resize(kLogPage);
    Json log_items = Json::array();
    for (auto& [id, key_id, prefix, name, method, path, action, actor, status, ok, ms, code, message, ip, created] : logs)
        log_items.push_back({{"id", id},
                             {"key_id", key_id ? Json(*key_id) : Json(nullptr)},
                             {"key_prefix", prefix},
                             {"key_name", name},
                             {"method", method},
                             {"path", path},
                             {"action", action},
                             {"actor_ext_id", actor},
                             {"status_code", status},
                             {"ok", ok},
                             {"duration_ms", ms},
                             {"error_code", code},
                             {"error_message", message},
                             {"client_ip", ip},
                             {"created_at", created}});

    // An account whose group is missing or belongs to another organisation is still offered, with
    // an empty role name and is_org_admin false.
    Json actor_items = Json::array();
    for (auto& [id, name, username, role, admin] : actors)
        actor_items.push_back(
            {{"id", id}, {"name", name}, {"username", username}, {"role_name", role}, {"is_org_admin", admin}});

    auto& [total, failed] = summary;
    return json_response(Json{{"keys", std::move(key_items)},
                              {"logs", std::move(log_items)},
                              {"has_more", has_more},
                              {"summary", {{"total_24h", total}, {"errors_24h", failed}}},
                              {"actor_options", std::move(actor_items)},
                              {"available_scopes", kAvailableScopes}});
}

}  // namespace tessaro::open_api
