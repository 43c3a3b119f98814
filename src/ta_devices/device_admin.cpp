/*
 * Runs the writes behind the console's device pages. A handler resolves the session, reads the
 * path id or body, applies require_device_admin and only then touches the database, so a malformed
 * body is answered with its own error before any permission refusal. Statements carry the caller's
 * org_num, which confines a handler to devices of that organisation. Create and rotate share
 * new_credentials: hash, hint and pairing code go into the row, while the plain token goes only
 * into the answer. Audit entries follow the successful write.
 */
#include "ta_devices/device_admin.hpp"

#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "records/audit_writer.hpp"
#include "ta_devices/device_input.hpp"
#include "ta_devices/device_record.hpp"

namespace tessaro::ta_devices {

namespace {

// The literal 'pending' takes no placeholder, so from npu_threshold on the parameter number is one
// below the column's position: it is the 17th column but $16. The arguments in create_device
// follow the placeholders, not the columns.
constexpr std::string_view kInsertDevice = R"sql(
INSERT INTO attendance_native.devices
    (org_num, device_code, name, device_type, protocol, location, direction, host, port, stream_url, auth_username,
     auth_secret_enc, device_token_hash, device_token_hint, pairing_code, status, npu_threshold, liveness_enabled,
     open_door_on_pass, signback_enabled, signback_voice_template, config_json, enabled)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, 'pending', $16::real, $17, $18, $19, $20,
        $21::jsonb, $22)
RETURNING id)sql";

// FOR UPDATE holds the row until the transaction ends, so a concurrent edit or delete of the same
// device waits for it.
constexpr std::string_view kLockDevice =
    "SELECT enabled FROM attendance_native.devices WHERE id=$1 AND org_num=$2 FOR UPDATE";

// Settings only: the code, the credentials and the live columns stay. A device written by the legacy
// interface keeps its legacy view in step with the new settings.
constexpr std::string_view kUpdateDevice = R"sql(
UPDATE attendance_native.devices
   SET name=$1, device_type=$2, protocol=$3, location=$4, direction=$5, host=$6, port=$7, stream_url=$8,
       auth_username=$9, auth_secret_enc=coalesce($10, auth_secret_enc), npu_threshold=$11::real,
       liveness_enabled=$12, open_door_on_pass=$13, signback_enabled=$14, signback_voice_template=$15,
       config_json=$16::jsonb, enabled=$17, updated_at=now(),
       extra_json = CASE WHEN extra_json ? 'legacy' THEN
           jsonb_set(extra_json, '{legacy}',
                     CASE WHEN jsonb_typeof(extra_json->'legacy') = 'object' THEN extra_json->'legacy'
                          ELSE '{}'::jsonb END
                     || jsonb_build_object('device_name', $1::text, 'remark', $8::text, 'ip_address', $6::text,
                                           'port', $7::int::text, 'status', CASE WHEN $17::bool THEN 1 ELSE 0 END)
                     || CASE WHEN $20::int IS NULL THEN '{}'::jsonb
                             ELSE jsonb_build_object('featureType', $20::int) END)
           ELSE extra_json END
 WHERE id=$18 AND org_num=$19)sql";

constexpr std::string_view kDeleteDevice = "DELETE FROM attendance_native.devices WHERE id=$1 AND org_num=$2";

// A rotation request has no body, so what the provisioning object needs besides the new
// credentials comes from the stored row.
constexpr std::string_view kSelectForRotation =
    "SELECT device_type, device_code, npu_threshold FROM attendance_native.devices WHERE id=$1 AND org_num=$2";

// Hash, hint and pairing code change in one statement, so a row never mixes the old token's hint
// with the new token's hash.
constexpr std::string_view kStoreCredentials = R"sql(
UPDATE attendance_native.devices
   SET device_token_hash=$1, device_token_hint=$2, pairing_code=$3, updated_at=now()
 WHERE id=$4 AND org_num=$5)sql";

constexpr ApiError kCodeTaken{409, "设备编号已存在"};

// What one create or rotation hands out: the token with its plain text, hash and hint, and the
// pairing code beside it.
struct Credentials {
    DeviceToken token;
    std::string pairing_code;
};

// Fails as a whole when either part cannot be generated, so callers never store a token without
// its pairing code or the reverse.
Result<Credentials> new_credentials(std::string_view kind) {
    auto token = generate_device_token(kind);
    auto code = generate_pairing_code();
    if (!token || !code) return std::unexpected(kCredentialsFailed);
    return Credentials{std::move(*token), std::move(*code)};
}

// The legacy interface's feature type of a direction: 1 for check-ins, 2 for check-outs.
std::optional<std::int32_t> legacy_feature_type(std::string_view direction) {
    if (direction == "in") return 1;
    if (direction == "out") return 2;
    // The empty value reaches kUpdateDevice as a NULL $20, which adds no featureType key. A device
    // changed from "in" to "both" therefore keeps the featureType 1 it already had in its legacy
    // object.
    return std::nullopt;
}

}  // namespace

// The default access is write, so a route that only reads has to pass DeviceAccess::read to let a
// read-only administrator through.
Result<void> require_device_admin(const auth::ResolvedIdentity& who, DeviceAccess access) {
    if (access == DeviceAccess::write && who.readonly) return std::unexpected(kReadonlyDeviceAdmin);
    if (!auth::is_device_administrator(who)) return std::unexpected(auth::kNoPermission);
    return {};
}

Result<http::Response> create_device(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(DeviceInput input, http::read_json<DeviceInput>(req));
    TRY_DO(require_device_admin(who));
    TRY(DeviceSettings s, normalise_device_input(input, DeviceSave::create));
    // Made before the transaction opens, so a failed generation has nothing to undo and holds no
    // connection meanwhile.
    TRY(Credentials made, new_credentials(s.device_type));

    TRY(db::Tx tx, pool.begin());
    // An absent secret is stored as "", which the device list reports as has_auth_secret false.
    // The threshold travels as a double and the statement casts it back to real.
    auto inserted = tx.query_one<std::int64_t>(
        kInsertDevice, who.org_num, s.device_code, s.name, s.device_type, s.protocol, s.location, s.direction, s.host,
        s.port, s.stream_url, s.auth_username, s.sealed_secret.value_or(""), made.token.hash, made.token.hint,
        made.pairing_code, static_cast<double>(s.npu_threshold), s.liveness_enabled, s.open_door_on_pass,
        s.signback_enabled, s.signback_voice_template, s.config_text, s.enabled);
    if (!inserted) {
        // A unique violation is the caller's mistake and becomes a 409; other database errors pass
        // on as general failures. Either way the function returns before the commit.
        if (inserted.error().is_unique_violation()) return std::unexpected(kCodeTaken);
        return std::unexpected(Failure(inserted.error()));
    }
    // Committing before the answer is built ensures that a token is shown only for a device that
    // is really stored.
    TRY_DO(tx.commit());
    const std::int64_t id = *inserted;

    // The installer's object shows the threshold as it was sent.
    Json provisioning = device_integration_endpoints(s.device_type, s.device_code, made.token.token,
                                                     made.pairing_code, input.npu_threshold);
    // Written through the pool after the commit, so a refused or rolled back insert leaves no
    // audit entry.
    records::write_audit(pool, who.org_num, who.user_id, "ta.device.create", id);
    return json_response(Json{{"ok", true},
                              {"id", id},
                              {"device_code", s.device_code},
                              {"device_token", made.token.token},
                              {"pairing_code", made.pairing_code},
                              {"provisioning", std::move(provisioning)}});
}

// Replaces the settings of one device. The body must still contain device_code, because decoding
// requires it, but its value is not used: normalisation for an update leaves it out and the
// statement does not set it.
Result<http::Response> update_device(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY(DeviceInput input, http::read_json<DeviceInput>(req));
    TRY_DO(require_device_admin(who));
    TRY(DeviceSettings s, normalise_device_input(input, DeviceSave::update));

    TRY(db::Tx tx, pool.begin());
    TRY(auto locked, tx.query_opt<bool>(kLockDevice, id, who.org_num));
    // An id of another organisation gets the same 404 as one that does not exist, so the answer
    // does not reveal which it was.
    if (!locked) return std::unexpected(kDeviceMissing);
    // sealed_secret is passed as an optional: when none was sent it arrives as NULL and coalesce
    // keeps the stored secret. In the legacy object the right side of || wins, so the listed keys
    // are overwritten and its other keys survive.
    TRY(std::uint64_t changed,
        tx.exec(kUpdateDevice, s.name, s.device_type, s.protocol, s.location, s.direction, s.host, s.port,
                s.stream_url, s.auth_username, s.sealed_secret, static_cast<double>(s.npu_threshold),
                s.liveness_enabled, s.open_door_on_pass, s.signback_enabled, s.signback_voice_template,
                s.config_text, s.enabled, id, who.org_num, legacy_feature_type(s.direction)));
    if (changed == 0) return std::unexpected(kDeviceMissing);
    TRY_DO(tx.commit());

    records::write_audit(pool, who.org_num, who.user_id, "ta.device.update", id);
    return json_response(Json{{"ok", true}});
}

Result<http::Response> delete_device(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY_DO(require_device_admin(who));
    // Deleting an id of another organisation, or none, deletes nothing and still succeeds.
    TRY_DO(pool.exec(kDeleteDevice, id, who.org_num));
    records::write_audit(pool, who.org_num, who.user_id, "ta.device.delete", id);
    return json_response(Json{{"ok", true}});
}

// Gives a device a new token and pairing code in place of the current ones; its settings stay as
// they are.
Result<http::Response> rotate_device_token(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY_DO(require_device_admin(who));
    // The extra parentheses keep the commas between the template arguments from being read as
    // separators of the TRY macro's arguments.
    TRY(auto row, (pool.query_opt<std::string, std::string, float>(kSelectForRotation, id, who.org_num)));
    if (!row) return std::unexpected(kDeviceMissing);
    auto& [kind, code, threshold] = *row;
    // The kind comes from the stored row, as create_device takes it from the normalised settings.
    TRY(Credentials made, new_credentials(kind));
    // The old token stops authenticating as soon as this is stored: the gateway looks tokens up by hash.
    TRY_DO(pool.exec(kStoreCredentials, made.token.hash, made.token.hint, made.pairing_code, id, who.org_num));

    Json provisioning = device_integration_endpoints(kind, code, made.token.token, made.pairing_code, threshold);
    records::write_audit(pool, who.org_num, who.user_id, "ta.device.rotate_token", id);
    return json_response(Json{{"ok", true},
                              {"device_token", made.token.token},
                              {"pairing_code", made.pairing_code},
                              {"provisioning", std::move(provisioning)}});
}

}  // namespace tessaro::ta_devices
