/*
 * Stores what a terminal reports about itself and answers with what it needs to decide its next
 * step. The body is decoded first, then the token is checked, and a single statement both updates
 * the device row and reads the facts for the answer. The shift's capture minutes come back as
 * nullable columns and are shaped into the window object by a function that other code can call
 * too.
 */
#include "ta_devices/gateway/heartbeat.hpp"

#include <cstdio>
#include <ctime>
#include <string>
#include <tuple>

#include "core/http/readers.hpp"
#include "ta_devices/gateway/device_auth.hpp"

namespace tessaro::ta_devices {

namespace {

// Each field left out reaches the statement as null, or as an empty string for the firmware, and
// there falls back to the stored value. A reported 0 is a value and overwrites.
struct HeartbeatInput {
    std::optional<std::string> firmware_version;
    std::optional<std::int64_t> synced_face_rev;
    std::optional<std::int32_t> synced_user_count;
    TESSARO_FIELDS(HeartbeatInput, firmware_version, synced_face_rev, synced_user_count)
};

// The device's sign of life and the three facts the answer needs, in one round trip. An absent or
// empty firmware version keeps the stored one; an absent revision or count keeps the stored value.
// The default shift wins when it is enabled, else the enabled shift with the lowest id.
constexpr std::string_view kHeartbeat = R"sql(
WITH alive AS (
    UPDATE attendance_native.devices
       SET status='online', firmware_version=coalesce(nullif($1,''), firmware_version),
           synced_face_rev=coalesce($2::int8, synced_face_rev), synced_user_count=coalesce($3::int4, synced_user_count),
           last_heartbeat_at=now(), last_error=''
     WHERE id=$4
)
SELECT (SELECT coalesce(max(rev), 0) FROM ruvodev_native.user_face_profiles WHERE org_num=$5),
       (SELECT count(*) FROM attendance_native.device_sync_tasks WHERE device_id=$4 AND state='pending'),
       s.capture_start_minute, s.capture_end_minute
  FROM (SELECT 1) AS one
  LEFT JOIN LATERAL (SELECT capture_start_minute, capture_end_minute FROM attendance_native.shifts
                      WHERE org_num=$5 AND enabled=true ORDER BY is_default DESC, id ASC LIMIT 1) AS s ON true)sql";

// The remainder is taken twice because `%` keeps the sign in C++: -30 gives -30, then 1410, hence
// "23:30". 1500 gives 60, "01:00", and 1440 wraps to "00:00". The result is always 0 to 1439, so
// five characters and the terminator fit the buffer.
std::string minute_label(std::int32_t minute) {
    int m = ((minute % 1440) + 1440) % 1440;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", m / 60, m % 60);
    return buf;
}

}  // namespace

// Tests whether a minute is set, not whether it is nonzero, so midnight (0) enables the window.
// The minutes are passed on unreduced and only the labels wrap: 1500 stays 1500 beside "01:00". A
// side that is not set gives null and an empty label.
Json capture_window_json(std::optional<std::int32_t> start, std::optional<std::int32_t> end) {
    return Json{{"enabled", start.has_value() || end.has_value()},
                {"start_minute", start ? Json(*start) : Json(nullptr)},
                {"end_minute", end ? Json(*end) : Json(nullptr)},
                {"start_label", start ? minute_label(*start) : ""},
                {"end_label", end ? minute_label(*end) : ""}};
}

Result<http::Response> record_gateway_heartbeat(http::Request& req, const db::DbPool& pool) {
    TRY(HeartbeatInput input, http::read_json<HeartbeatInput>(req));
    TRY(GatewayDevice device, authenticate_device_token(req.headers, pool));
    // One row always comes back, because the shift is left-joined to a constant row; without an
    // enabled shift both minutes are simply null.
    TRY(auto facts, (pool.query_one<std::int64_t, std::int64_t, std::optional<std::int32_t>,
                                    std::optional<std::int32_t>>(kHeartbeat, input.firmware_version.value_or(""),
                                                                 input.synced_face_rev, input.synced_user_count,
                                                                 device.id, device.org_num)));
    auto& [latest_rev, pending, start, end] = facts;
    return json_response(Json{{"ok", true},
                              {"device_code", device.device_code},
                              {"direction", device.direction},
                              {"server_time", static_cast<std::int64_t>(std::time(nullptr))},
                              {"latest_face_rev", latest_rev},
                              {"pending_commands", pending},
                              {"capture_window", capture_window_json(start, end)}});
}

}  // namespace tessaro::ta_devices
