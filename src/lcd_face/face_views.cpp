/*
 * Answers two read-only requests with JSON built from one query each. Both handlers first pass
 * face_library_reader, which resolves the session user and applies the user-management rule, and
 * then bind that user's org_num, so the result covers the caller's own organisation. Select lists
 * and C++ type lists are matched by position, so a column added to one must be added to the other
 * at the same place.
 */
#include "lcd_face/face_views.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "core/auth/identity.hpp"
#include "core/json.hpp"
#include "users/account_guards.hpp"

namespace tessaro::lcd_face {

namespace {

// One pass over the organisation's accounts. A profile is live when it is not deleted and holds a
// photo; its length is read from the stored value's header, so no photo is loaded.
constexpr std::string_view kSummary = R"sql(
WITH accounts AS (
    SELECT p.user_id IS NOT NULL AND p.deleted_at IS NULL AND octet_length(p.face_photo_data) > 0 AS live,
           p.quality_status, p.source, p.rev
      FROM vorn_common.think_admin a
      LEFT JOIN ruvodev_native.user_face_profiles p ON p.org_num = a.org_num AND p.user_id = a.id
     WHERE a.org_num = $1 AND a.is_delete = 0)
SELECT count(*),
       count(*) FILTER (WHERE live AND quality_status = 'ready'),
       count(*) FILTER (WHERE live AND quality_status = 'unverified'),
       count(*) FILTER (WHERE live AND quality_status IN ('no_face', 'multi_face', 'too_small', 'bad_pose', 'low_quality')),
       count(*) FILTER (WHERE NOT live),
       count(*) FILTER (WHERE live AND source = 'manual'),
       count(*) FILTER (WHERE live AND source = 'batch_import'),
       count(*) FILTER (WHERE live AND source = 'oauth_backfill'),
       count(*) FILTER (WHERE live AND source = 'platform_sync'),
       coalesce(max(rev), 0)
  FROM accounts)sql";

// Scores that are not finite are shown as null.
constexpr std::string_view kEvents = R"sql(
SELECT e.id, e.event_uuid, e.device_id, e.room_id, coalesce(r.room_name, ''), e.matched_user_id,
       coalesce(nullif(u.real_name, ''), nullif(u.nickname, ''), u.username, ''), e.entry_id, e.model_id, e.outcome,
       CASE WHEN e.similarity IN ('NaN', 'Infinity', '-Infinity') THEN NULL ELSE e.similarity END,
       CASE WHEN e.margin IN ('NaN', 'Infinity', '-Infinity') THEN NULL ELSE e.margin END,
       CASE WHEN e.liveness_score IN ('NaN', 'Infinity', '-Infinity') THEN NULL ELSE e.liveness_score END,
       e.client_latency_ms, round(extract(epoch FROM e.created_at))::bigint
  FROM ruvodev_native.face_recognition_events e
  LEFT JOIN ruvodev_dingding.think_room r ON r.id = e.room_id AND r.org_num = e.org_num
  LEFT JOIN vorn_common.think_admin u ON u.id = e.matched_user_id AND u.org_num = e.org_num
 WHERE e.org_num = $1
 ORDER BY e.id DESC
 LIMIT 100)sql";

// A stored single-precision score as the double it is exactly (0.83 is 0.8299999833106995).
Json score(const std::optional<float>& v) {
    // JSON has no NaN or infinity. The event query already turns them into NULL, so this check is
    // a second guard.
    if (!v || !std::isfinite(*v)) return nullptr;
    return static_cast<double>(*v);
}

template <class T>
Json nullable(const std::optional<T>& v) {
    // Absent values stay in the object as null, so each event carries the same keys.
    return v ? Json(*v) : Json(nullptr);
}

Result<auth::ResolvedIdentity> face_library_reader(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    // A refusal returns from here before either handler runs its query.
    TRY_DO(users::require_user_management_rule(who));
    return who;
}

}  // namespace

// The left join keeps accounts without a profile. For them the test on p.user_id makes live false
// rather than NULL, so NOT live counts them as missing. With 4 ready, 2 unverified, 1 failed and 3
// accounts without a photo, total is 10 and missing is 3. A live profile whose status is none of
// the seven named in the filters counts in total and under its source, but in no state.
Result<http::Response> get_face_library_summary(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, face_library_reader(req, pool));
    using C = std::int64_t;
    // Aggregates without GROUP BY give exactly one row, so an organisation without accounts gets
    // zeros and rev 0.
    TRY(auto row, pool.query_one<C, C, C, C, C, C, C, C, C, C>(kSummary, who.org_num));
    // rev has no live filter, so tombstones count towards the maximum as well; profiles of deleted
    // accounts do not.
    auto [total, ready, unverified, failed, missing, manual, batch, oauth, platform, rev] = row;
    return json_response(Json{{"total", total},
                              {"ready", ready},
                              {"unverified", unverified},
                              {"failed", failed},
                              {"missing", missing},
                              {"sources", {{"manual", manual}, {"batch_import", batch}, {"oauth_backfill", oauth},
                                           {"platform_sync", platform}}},
                              {"rev", rev}});
}

// The room and account joins are left joins that also compare org_num, so an event without a
// partner row keeps its place with an empty name. The account's name is the first non-empty one of
// real name, nickname and login name.
Result<http::Response> list_face_recognition_events(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, face_library_reader(req, pool));
    using OptInt = std::optional<std::int32_t>;
    using OptReal = std::optional<float>;
    TRY(auto rows, (pool.query<std::int64_t, std::string, std::int32_t, std::int32_t, std::string, OptInt, std::string,
                               OptInt, std::string, std::string, OptReal, OptReal, OptReal, OptInt, std::int64_t>(
                       kEvents, who.org_num)));
    // Starts as an array, so no events give [] and not null.
    Json items = Json::array();
    for (const auto& [id, uuid, device, room, room_name, matched, user_name, entry, model, outcome, similarity, margin,
                      liveness, latency, created] : rows) {
        // created_at is in whole Unix seconds, rounded by the query: 1700000000.6 becomes
        // 1700000001.
        items.push_back(Json{{"id", id},
                             {"event_uuid", uuid},
                             {"device_id", device},
                             {"room_id", room},
                             {"room_name", room_name},
                             {"matched_user_id", nullable(matched)},
                             {"user_name", user_name},
                             {"entry_id", nullable(entry)},
                             {"model_id", model},
                             {"outcome", outcome},
                             {"similarity", score(similarity)},
                             {"margin", score(margin)},
                             {"liveness_score", score(liveness)},
                             {"client_latency_ms", nullable(latency)},
                             {"created_at", created}});
    }
    return json_response(Json{{"items", std::move(items)}});
}

}  // namespace tessaro::lcd_face
