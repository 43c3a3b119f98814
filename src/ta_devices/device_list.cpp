/*
 * Answers the console's device page: the organisation's devices, newest id first, with the face
 * library counters and the gateway paths a device calls. list_devices checks read access, then
 * load_device_list runs the select and turns each row into JSON. The status shown is worked out in
 * the select when the list is read. Secrets stay out of the result: it tells whether a login
 * secret is stored and gives the token's hint.
 */
#include "ta_devices/device_list.hpp"

#include <tuple>

#include "core/auth/identity.hpp"
#include "ta_devices/device_admin.hpp"
#include "ta_devices/device_record.hpp"
#include "ta_punches/terminal_online.hpp"

namespace tessaro::ta_devices {

namespace {

// Online as TESSARO_TERMINAL_ONLINE says; the stored status plays no part.
constexpr std::string_view kSelectDevices = R"sql(
SELECT id, device_code, name, device_type, protocol, location, direction, host, port, stream_url, auth_username,
       (btrim(auth_secret_enc) <> '') AS has_auth_secret, device_token_hint, pairing_code,
       CASE WHEN NOT enabled THEN 'disabled'
            WHEN )sql" TESSARO_TERMINAL_ONLINE R"sql( THEN 'online'
            WHEN last_heartbeat_at IS NULL THEN 'pending'
            ELSE 'offline' END AS status,
       firmware_version, npu_threshold, liveness_enabled, open_door_on_pass, signback_enabled,
       signback_voice_template, config_json::text AS cfg_text, synced_face_rev, synced_user_count, total_punches,
       last_pull_cursor,
       coalesce(to_char(last_heartbeat_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI:SS'), '') AS last_heartbeat,
       coalesce(to_char(last_sync_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI:SS'), '') AS last_sync,
       last_error, enabled
  FROM attendance_native.devices
 WHERE org_num = $1
 ORDER BY id DESC)sql";

// The three counters of the face library, read together in one statement (one snapshot).
constexpr std::string_view kFaceLibrary = R"sql(
SELECT (SELECT coalesce(max(rev), 0) FROM ruvodev_native.user_face_profiles WHERE org_num=$1),
       (SELECT count(*) FROM vorn_common.think_admin WHERE org_num=$1 AND is_delete=0 AND coalesce(disable,1)<>0),
       (SELECT count(*) FROM ruvodev_native.user_face_profiles WHERE org_num=$1 AND deleted_at IS NULL))sql";

using DeviceRow =
    std::tuple<std::int64_t, std::string, std::string, std::string, std::string, std::string, std::string,
               std::string, std::int32_t, std::string, std::string, bool, std::string, std::string, std::string,
               std::string, float, bool, bool, bool, std::string, std::string, std::int64_t, std::int32_t,
               std::int64_t, std::string, std::string, std::string, std::string, bool>;

// The select list, DeviceRow and the binding below must name the same 30 columns in the same
// order. Many neighbours are strings, so swapping two of them still compiles and only shows as
// values under the wrong keys. In the select's status the first matching case wins: a disabled
// device reads "disabled" even with a recent heartbeat, and "pending" is left for an enabled one
// that is not online and has no heartbeat on record.
Json device_row_to_json(const DeviceRow& r) {
    const auto& [id, code, name, kind, protocol, location, direction, host, port, stream_url, auth_username,
                 has_secret, hint, pairing, status, firmware, threshold, liveness, open_door, signback, voice,
                 cfg_text, face_rev, user_count, punches, pull_cursor, heartbeat, sync, last_error, enabled] = r;
    // With exceptions turned off, a parse failure gives a discarded value instead of throwing. It
    // is replaced by an empty object, so one unreadable config does not cost the caller the whole
    // list.
    Json config = Json::parse(cfg_text, nullptr, false);
    if (config.is_discarded()) config = Json::object();
    return Json{{"id", id},
                {"device_code", code},
                {"name", name},
                {"device_type", kind},
                {"protocol", protocol},
                {"location", location},
                {"direction", direction},
                {"host", host},
                {"port", port},
                {"stream_url", stream_url},
                {"auth_username", auth_username},
                {"has_auth_secret", has_secret},
                {"device_token_hint", hint},
                {"pairing_code", pairing},
                {"status", status},
                {"firmware_version", firmware},
                {"npu_threshold", threshold_json(threshold)},
                {"liveness_enabled", liveness},
                {"open_door_on_pass", open_door},
                {"signback_enabled", signback},
                {"signback_voice_template", voice},
                {"config_json", std::move(config)},
                {"synced_face_rev", face_rev},
                {"synced_user_count", user_count},
                {"total_punches", punches},
                {"last_pull_cursor", pull_cursor},
                {"last_heartbeat", heartbeat},
                {"last_sync", sync},
                {"last_error", last_error},
                {"enabled", enabled}};
}

template <class Tuple>
struct RowOf;
// The partial specialisation unpacks the tuple's types into the template arguments of pool.query.
// The column types are thus written once, in DeviceRow, and a new column needs no change here.
template <class... Cols>
struct RowOf<std::tuple<Cols...>> {
    static auto read(const db::DbPool& pool, std::int32_t org_num) { return pool.query<Cols...>(kSelectDevices, org_num); }
};

// The braces are part of the answer: {user_id} and {device_code} are placeholders for the client
// to fill in, and since_rev=0 is the starting value of that parameter.
Json gateway_endpoints() {
    return Json{{"heartbeat", "/api/ta/device-gateway/heartbeat"},
                {"face_sync", "/api/ta/device-gateway/face-sync?since_rev=0"},
                {"face_photo", "/api/ta/device-gateway/face-photo/{user_id}"},
                {"punch", "/api/ta/device-gateway/punch"},
                {"hikvision_webhook", "/api/ta/device-gateway/hikvision/{device_code}"},
                {"commands", "/api/ta/device-gateway/commands"},
                {"ack", "/api/ta/device-gateway/ack"}};
}

}  // namespace

// Does no permission check of its own, so a caller must have settled access and pass the
// organisation the identity belongs to. A failed query returns its error rather than a partial
// list.
Result<std::vector<Json>> load_device_list(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto rows, RowOf<DeviceRow>::read(pool, org_num));
    std::vector<Json> items;
    items.reserve(rows.size());
    for (const auto& r : rows) items.push_back(device_row_to_json(r));
    return items;
}

Result<http::Response> list_devices(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    // Read access lets a read-only administrator see the list, though the write routes refuse the
    // same identity.
    TRY_DO(require_device_admin(who, DeviceAccess::read));
    TRY(std::vector<Json> items, load_device_list(pool, who.org_num));
    // latest_rev takes in deleted profiles while enrolled_faces leaves them out: with a live
    // profile at rev 7 and a deleted one at rev 9 they are 9 and 1. In total_users a NULL disable
    // counts like 1, so that user is included. The counters come from a separate query after the
    // device rows, so the two may reflect slightly different moments.
    TRY(auto counts, (pool.query_one<std::int64_t, std::int64_t, std::int64_t>(kFaceLibrary, who.org_num)));
    // Bound by position, so these names must keep the order of the subselects in kFaceLibrary; all
    // three are 64-bit integers and a swap would go unnoticed.
    auto& [latest_rev, total_users, enrolled] = counts;
    return json_response(Json{{"items", std::move(items)},
                              {"face_library",
                               {{"latest_rev", latest_rev}, {"total_users", total_users}, {"enrolled_faces", enrolled}}},
                              {"gateway_endpoints", gateway_endpoints()}});
}

}  // namespace tessaro::ta_devices
