/*
 * Registers an organisation's attendance terminals and records their heartbeats. Registration
 * normalises the input, looks the code up, then either updates the row found or creates
 * credentials and inserts; an insert that returns no row leads to a second lookup and the same
 * update. For a heartbeat, read_heartbeat pairs the path's code with the body, one UPDATE both
 * stores the report and tells whether the terminal exists, and the face revision is read after it.
 * The statements run one by one on the pool, each bound to the organisation of the call's key.
 */
#include "open_api/attendance/devices.hpp"

#include <chrono>
#include <tuple>

#include "core/text.hpp"
#include "open_api/attendance/open_values.hpp"
#include "open_api/value_helpers.hpp"
#include "records/audit_writer.hpp"
#include "ta_devices/device_record.hpp"

namespace tessaro::open_api::attendance {

namespace {

constexpr std::string_view kDeviceIdByCode =
    "SELECT id FROM attendance_native.devices WHERE org_num=$1::int4 AND device_code=$2 LIMIT 1";

// A first registration that meets a concurrent one of the same code inserts nothing and takes the
// update path instead.
constexpr std::string_view kInsertDevice = R"sql(
INSERT INTO attendance_native.devices
    (org_num, device_code, name, device_type, protocol, location, direction, host, port, stream_url,
     firmware_version, npu_threshold, open_door_on_pass, signback_enabled, extra_json, device_token_hash,
     device_token_hint, pairing_code, status)
VALUES ($1::int4, $2, $3, $4, $5, $6, $7, $8, $9::int4, $10, $11, $12::real, $13::bool, $14::bool, $15::jsonb, $16,
        $17, $18, 'online')
ON CONFLICT (org_num, device_code) DO NOTHING
RETURNING id)sql";

// An empty firmware version keeps the stored one; the other settings are overwritten even with
// empty text. Token digest, hint, pairing code and status are not in the SET list, so registering
// a known code again leaves its credentials valid.
constexpr std::string_view kUpdateDevice = R"sql(
UPDATE attendance_native.devices
   SET name=$3, device_type=$4, protocol=$5, location=$6, direction=$7, host=$8, port=$9::int4, stream_url=$10,
       firmware_version=CASE WHEN $11::text <> '' THEN $11::text ELSE firmware_version END, npu_threshold=$12::real,
       open_door_on_pass=$13::bool, signback_enabled=$14::bool, extra_json=$15::jsonb, updated_at=now()
 WHERE id=$1::int8 AND org_num=$2::int4)sql";

// NULL means "not reported" and keeps the stored firmware, revision, user count and extra fields;
// an empty firmware text does the same. The last error is the exception: NULL clears it to '', so
// an error disappears with the first heartbeat that does not repeat it.
constexpr std::string_view kHeartbeat = R"sql(
UPDATE attendance_native.devices
   SET status=$3,
       firmware_version=CASE WHEN coalesce($4::text, '') <> '' THEN $4::text ELSE firmware_version END,
       synced_face_rev=coalesce($5::int8, synced_face_rev),
       synced_user_count=coalesce($6::int4, synced_user_count),
       last_error=coalesce($7::text, ''),
       extra_json=coalesce($8::jsonb, extra_json),
       last_heartbeat_at=now(), updated_at=now()
 WHERE org_num=$1::int4 AND device_code=$2
RETURNING id)sql";

// max() over no rows is NULL; coalesce turns that into 0, so an organisation without face profiles
// still gets a revision.
constexpr std::string_view kLatestFaceRev =
    "SELECT coalesce(max(rev), 0)::int8 FROM ruvodev_native.user_face_profiles WHERE org_num=$1::int4";

// Both limits count bytes, not characters: at three UTF-8 bytes each, 33 Chinese characters fill a
// name.
constexpr std::size_t kMaxCodeBytes = 64;
constexpr std::size_t kMaxNameBytes = 100;

// Matches exactly, with no trimming or case folding: a direction of "IN" is not "in" and ends as
// the fallback "both".
std::string known_or(std::string_view value, std::initializer_list<std::string_view> words, std::string_view fallback) {
    for (std::string_view w : words)
        if (value == w) return std::string(w);
    return std::string(fallback);
}

}  // namespace

OpenResult<OpenAnswer> register_open_device_body(const OpenCall& call, OpenRegisterDeviceInput in) {
    const db::DbPool& pool = call.key.pool;
    const std::int32_t org = call.key.org_num;
    // Trimmed before the lookup and the insert, so " A1 " and "A1" name the same terminal; the
    // heartbeat trims its code likewise.
    std::string code = text::trimmed(in.device_code);
    std::string name = text::trimmed(in.name);
    if (code.empty() || code.size() > kMaxCodeBytes || name.empty() || name.size() > kMaxNameBytes)
        return std::unexpected(OpenFailure{400, "INVALID_PARAMS", "device_code 与 name 不能为空"});
    std::string kind = known_or(in.device_type, {"visual_terminal", "hikvision", "camera_rtsp", "k230_edge"},
                                "visual_terminal");
    std::string direction = known_or(in.direction, {"in", "out", "both"}, "both");
    // Checked before the first statement, so bad extra fields are refused with nothing written.
    TRY(auto extra, validate_extra_json(in.extra_json));
    std::string extra_text = default_extra_json_text(extra);
    std::string protocol = text::trimmed(in.protocol), location = text::trimmed(in.location),
                host = text::trimmed(in.host), stream_url = text::trimmed(in.stream_url),
                firmware = text::trimmed(in.firmware_version);
    // Out-of-range numbers are pulled to the nearest limit instead of refused: port 0 is stored as
    // 1, 70000 as 65535, and a threshold of 0.2 as 0.4.
    std::int32_t port = clamp_to(in.port, 1, 65535);
    float threshold = clamp_to(in.npu_threshold, 0.4f, 0.99f);

    // Shared by the known-code path and the lost-insert path. It captures the normalised locals by
    // reference, so it must only run inside this function; the audit row is written only once the
    // UPDATE has succeeded.
    auto update = [&](std::int64_t id) -> OpenResult<OpenAnswer> {
        TRY_DO(open_db(pool.exec(kUpdateDevice, id, org, name, kind, protocol, location, direction, host, port,
                                 stream_url, firmware, threshold, in.open_door_on_pass, in.signback_enabled,
                                 extra_text)));
        records::write_audit(pool, org, call.key.identity.user_id, "ta.device.update", id);
        return OpenAnswer{200, Json{{"created", false}, {"device_code", code}, {"id", id}, {"ok", true}}};
    };

    TRY(auto existing, open_db(pool.query_opt<std::int64_t>(kDeviceIdByCode, org, code)));
    if (existing) return update(*existing);

    // Made only for a code that was not found, and before the insert because the row stores the
    // token's hash and hint and the pairing code. If either cannot be made, no row is written.
    auto token = ta_devices::generate_open_device_token();
    auto pairing = ta_devices::generate_pairing_code();
    if (!token || !pairing) return std::unexpected(OpenFailure{500, "INTERNAL_ERROR", "设备凭据生成失败"});
    TRY(auto inserted, open_db(pool.query_opt<std::int64_t>(kInsertDevice, org, code, name, kind, protocol, location,
                                                            direction, host, port, stream_url, firmware, threshold,
                                                            in.open_door_on_pass, in.signback_enabled, extra_text,
                                                            token->hash, token->hint, *pairing)));
    // DO NOTHING returns no id when the code already exists. The token and pairing code made above
    // are then dropped and must not be answered, as the stored row holds the other registration's.
    if (!inserted) {
        // Another registration of the code won the insert meanwhile: this one updates its row.
        TRY(auto winner, open_db(pool.query_opt<std::int64_t>(kDeviceIdByCode, org, code)));
        // The conflicting row can be gone again by the time of this lookup; with nothing to
        // update, the caller is asked to retry.
        if (!winner) return std::unexpected(OpenFailure{409, "CONFLICT", "设备注册冲突，请重试"});
        return update(*winner);
    }
    records::write_audit(pool, org, call.key.identity.user_id, "ta.device.create", *inserted);
    return OpenAnswer{201, Json{{"created", true},
                                {"device_code", code},
                                {"device_token", token->token},
                                {"id", *inserted},
                                {"ok", true},
                                {"pairing_code", *pairing}}};
}

OpenResult<OpenAnswer> report_open_device_heartbeat_body(const OpenCall& call,
                                                         std::pair<std::string, OpenDeviceHeartbeatInput> input) {
    auto& [code, in] = input;
    const db::DbPool& pool = call.key.pool;
    // A missing or unknown status counts as "online", since the report itself shows the terminal
    // is reachable; "Error" with a capital is unknown too.
    std::string status = in.status && (*in.status == "offline" || *in.status == "error") ? *in.status : "online";
    TRY(auto extra, validate_extra_json(in.extra_json));
    // Here the extra fields skip default_extra_json_text, which registration applies: a default
    // would replace the stored fields, whereas NULL lets the statement keep them.
    TRY(auto id, open_db(pool.query_opt<std::int64_t>(kHeartbeat, call.key.org_num, text::trimmed(code), status,
                                                      in.firmware_version, in.synced_face_rev, in.synced_user_count,
                                                      in.last_error, extra)));
    // No returned id means that the organisation has no terminal of this code; a heartbeat never
    // creates one.
    if (!id) return std::unexpected(OpenFailure{404, "DEVICE_NOT_FOUND", "未找到该 device_code 对应的考勤设备"});
    TRY(std::int64_t rev, open_db(pool.query_one<std::int64_t>(kLatestFaceRev, call.key.org_num)));
    // Whole seconds since the Unix epoch, in UTC.
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return OpenAnswer{200, Json{{"device_code", code},
                                {"device_id", *id},
                                {"latest_face_rev", rev},
                                {"ok", true},
                                {"server_time", now},
                                {"status", status}}};
}

// The path is read first, so a bad device code fails before the body is parsed. The pair's order
// is the one the heartbeat handler unpacks.
Result<std::pair<std::string, OpenDeviceHeartbeatInput>> read_heartbeat(const http::Request& req) {
    TRY(std::string code, http::path_param<std::string>(req, "device_code"));
    TRY(OpenDeviceHeartbeatInput input, read_open_json<OpenDeviceHeartbeatInput>(req));
    return std::pair{std::move(code), std::move(input)};
}

// Without the parameter the segment stays empty, giving ".../devices//heartbeat".
std::string heartbeat_path(const http::Request& req) {
    const std::string* raw = req.param("device_code");
    return "/api/open/v1/attendance/devices/" + (raw ? http::decode_path_component(*raw) : std::string()) +
           "/heartbeat";
}

}  // namespace tessaro::open_api::attendance
