/*
 * Answers the reading and the changing of an organisation's public origin. Both handlers establish
 * the identity first and take the organisation from it, never from the request body. The update
 * checks the input, stores the setting with its audit row in one transaction, then builds its
 * answer through the same get_public_origin call as the read.
 */
#include "public_origin/origin_routes.hpp"

#include "core/auth/identity.hpp"
#include "core/auth/permissions.hpp"
#include "core/encoding.hpp"
#include "core/http/readers.hpp"
#include "core/public_origin/public_origin.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"

namespace tessaro::public_origin {

namespace {

struct UpdateOriginInput {
    std::string origin;
    TESSARO_FIELDS(UpdateOriginInput, origin)
};

constexpr ApiError kInvalidOrigin{
    400, "请输入合法的对外访问地址（例如 https://kaoqin.example.com 或 https://kaoqin.example.com:3281，不含路径或参数）"};

// Relies on (org_num, name) being unique: the first write inserts, later ones overwrite the same
// row.
constexpr std::string_view kUpsertOrigin =
    "INSERT INTO vorn_common.think_config(org_num, name, value, oid, last_time)\n"
    "VALUES($1, $2, $3, $4, extract(epoch FROM now())::int)\n"
    "ON CONFLICT (org_num, name)\n"
    "DO UPDATE SET value = EXCLUDED.value, last_time = EXCLUDED.last_time";

}  // namespace

Result<http::Response> get_public_origin_route(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    if (!who.has_rule(auth::kRuleSettings) && !who.has_rule(auth::kRuleAudit))
        return std::unexpected(auth::kNoPermission);
    // A read-only holder of the settings rule still gets the answer, but with can_manage false.
    bool can_manage = who.has_rule(auth::kRuleSettings) && !who.readonly;
    TRY(Json answer, get_public_origin(pool, who.org_num, req.headers, can_manage));
    return json_response(answer);
}

Result<http::Response> update_public_origin(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::require_settings_permission(req, pool));
    TRY(UpdateOriginInput input, http::read_json<UpdateOriginInput>(req));

    // Stays empty when the input is blank after trimming; the empty value is then stored, and the
    // row is not deleted.
    std::string value;
    if (std::string trimmed = text::trimmed(input.origin); !trimmed.empty()) {
        auto origin = normalize_origin(trimmed);
        if (!origin) return std::unexpected(kInvalidOrigin);
        value = *origin;
    }

    TRY(db::Tx tx, pool.begin());
    // An existing row keeps its oid; only the value and the time of the write change.
    TRY_DO(tx.exec(kUpsertOrigin, who.org_num, "site_public_origin", value, encoding::new_uuid_v4_hex()));
    // Written before the commit, so the setting and its audit row take effect together or not at
    // all.
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "settings.public_origin", who.org_num));
    TRY_DO(tx.commit());

    // Reads through the pool, so it must follow the commit to see the new value.
    TRY(Json answer, get_public_origin(pool, who.org_num, req.headers, true));
    return json_response(answer);
}

}  // namespace tessaro::public_origin
