/*
 * Issues, reveals, changes and deletes the API keys of an organisation. Each handler resolves a
 * session identity with the settings permission, checks its input, and then touches the key row
 * and writes the audit row in one transaction, so neither is kept without the other. A key is
 * stored as a SHA-256 digest, by which the key check finds it, and as a sealed copy, from which
 * the reveal restores the text. The statements are bound to the caller's organisation number, so
 * an id of another organisation is answered as not found.
 */
#include "open_api/key_admin.hpp"

#include "core/auth/permissions.hpp"
#include "core/encoding.hpp"
#include "core/http/readers.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "open_api/scopes.hpp"
#include "records/audit_writer.hpp"

namespace tessaro::open_api {

namespace {

// An absent platform becomes "custom", an absent actor becomes the caller, and an absent expiry
// gives a key that does not expire.
struct CreateApiKeyInput {
    std::string name;
    std::vector<std::string> scopes;
    std::optional<std::string> platform;
    std::optional<std::int32_t> actor_user_id;
    std::optional<std::int32_t> expires_in_days;
    TESSARO_FIELDS(CreateApiKeyInput, name, scopes, platform, actor_user_id, expires_in_days)
};

// Absent and null both leave a column as it is.
struct UpdateApiKeyInput {
    std::optional<std::string> name;
    std::optional<bool> enabled;
    std::optional<std::vector<std::string>> scopes;
    std::optional<std::string> platform;
    std::optional<std::int32_t> actor_user_id;
    // Three cases: absent leaves the expiry, 0 removes it, and 1 to 3650 sets a new one counted
    // from the time of the update, not from the old expiry.
    std::optional<std::int32_t> expires_in_days;
    TESSARO_FIELDS(UpdateApiKeyInput, name, enabled, scopes, platform, actor_user_id, expires_in_days)
};

constexpr ApiError kNotManager{403, "当前账号或授权不允许管理 API Key"};
constexpr ApiError kBadCreateName{400, "请填写 1–80 字的应用名称"};
constexpr ApiError kBadUpdateName{400, "应用名称须为 1–80 字"};
constexpr ApiError kBadActor{400, "指定的代理操作账号不存在或已停用"};
constexpr ApiError kBadCreateExpiry{400, "有效期须在 1 至 3650 天之间（留空表示长期有效）"};
constexpr ApiError kBadUpdateExpiry{400, "有效期须为 0（长期有效）或 1 至 3650 天"};
constexpr ApiError kSealFailed{500, "密钥加密失败，未签发"};
constexpr ApiError kNoRandom{500, "密钥生成失败，未签发"};
constexpr ApiError kKeyNotFound{404, "API Key 不存在"};
// For a row whose sealed copy is blank: the digest cannot be turned back into the key text.
constexpr ApiError kNotRecoverable{409, "旧密钥未保存原文，请新建密钥并更新接入端"};
constexpr ApiError kCannotOpen{409, "无法解密，请检查服务端加密配置"};

constexpr std::size_t kMaxNameChars = 80;
constexpr std::int32_t kMaxExpiryDays = 3650;

// The expiry is computed with the database's clock, the same one the key check compares it with.
// It comes back as UTC text, or as an empty text when the key has none.
constexpr std::string_view kInsertKey =
    "INSERT INTO ruvodev_native.api_keys\n"
    "    (org_num, name, key_prefix, key_hash, scopes, actor_user_id, platform, enabled, expires_at, created_by,\n"
    "     secret_enc)\n"
    "VALUES ($1, $2, $3, $4, $5::text[], $6, $7, true,\n"
    "        CASE WHEN $8::int4 IS NULL THEN NULL ELSE now() + $8::int4 * interval '1 day' END, $9, $10)\n"
    "RETURNING id, coalesce(to_char(expires_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), '')";

// The share lock holds off a concurrent change or delete of the key until the reveal's audit row
// is committed.
constexpr std::string_view kSealedCopy =
    "SELECT secret_enc, key_hash FROM ruvodev_native.api_keys WHERE org_num = $1 AND id = $2 FOR SHARE";

// Each column keeps its value when its parameter is NULL; the expiry moves only when $8 says a day
// count was given ($9: the count, NULL for none).
constexpr std::string_view kUpdateKey =
    "UPDATE ruvodev_native.api_keys\n"
    "   SET name = coalesce($3, name), enabled = coalesce($4, enabled), scopes = coalesce($5::text[], scopes),\n"
    "       platform = coalesce($6, platform), actor_user_id = coalesce($7, actor_user_id),\n"
    "       expires_at = CASE WHEN NOT $8::bool THEN expires_at\n"
    "                         WHEN $9::int4 IS NULL THEN NULL\n"
    "                         ELSE now() + $9::int4 * interval '1 day' END\n"
    " WHERE org_num = $1 AND id = $2";

// The row is really removed, so a later call with the key finds no digest and is refused as
// invalid, not as disabled.
constexpr std::string_view kDeleteKey = "DELETE FROM ruvodev_native.api_keys WHERE org_num = $1 AND id = $2";

// A display name of 1 to 80 characters without control characters, trimmed.
std::optional<std::string> key_name(std::string_view raw) {
    std::string_view name = text::trim(raw);
    if (name.empty() || text::char_count(name) > kMaxNameChars || text::has_control_character(name))
        return std::nullopt;
    return std::string(name);
}

// The actor must be a usable account of the organisation.
Result<void> check_actor(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id) {
    // A failed query is passed on as it is; only a lookup that finds no identity becomes the 400.
    TRY(auto identity, auth::load_user_identity(pool, org_num, user_id));
    if (!identity) return std::unexpected(kBadActor);
    return {};
}

// Turns the text of a scope refusal into a 400, so that creating and updating answer alike.
Result<std::vector<std::string>> checked_scopes(const std::vector<std::string>& requested) {
    auto scopes = validate_api_key_scopes(requested);
    if (!scopes) return std::unexpected(ApiError{400, scopes.error()});
    return std::move(*scopes);
}

// 32 lower-case hexadecimal digits of a random version-4 UUID, in its byte order.
std::optional<std::string> uuid_v4_hex(const RandomBytes& random) {
    unsigned char b[16];
    if (!random(b, sizeof b)) return std::nullopt;
    // Sets the version: the high half of the byte becomes 4 and the low half stays random, so 0xA7
    // becomes 0x47.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    // Sets the variant: the top two bits become 10, so 0xFF becomes 0xBF.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return encoding::hex_encode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

}  // namespace

Result<void> require_api_key_manager(const auth::ResolvedIdentity& identity) {
    if (identity.readonly) return std::unexpected(kNotManager);
    return {};
}

std::optional<std::string> generate_api_key_text(const RandomBytes& random) {
    auto first = uuid_v4_hex(random);
    auto second = uuid_v4_hex(random);
    if (!first || !second) return std::nullopt;
    // The prefix is followed by 48 hexadecimal digits. The fixed UUID bits leave 122 random bits
    // in the first part and 60 in the second, whose 16 digits include the version digit but not
    // the variant.
    return std::string(kApiKeyPrefix) + *first + second->substr(0, 16);
}

Result<std::string> seal_api_key_text(const std::string& key_text, const RandomBytes& random) {
    auto sealed = seal_secret_for_save(key_text, random);
    // Only a result that carries the enc:v2: mark is accepted. Text returned in another form is
    // refused here, so it does not reach the secret_enc column.
    if (!sealed || sealed->size() < 7 || !sealed->starts_with("enc:v2:")) return std::unexpected(kSealFailed);
    return std::move(*sealed);
}

// All checks come before the key is generated, and the key is generated and sealed before the
// transaction begins. A refused request therefore draws no random bytes, and a failure of the
// random source or of sealing leaves no row behind.
Result<http::Response> create_api_key(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::require_settings_permission(req, pool));
    TRY(CreateApiKeyInput input, http::read_json<CreateApiKeyInput>(req));
    TRY_DO(require_api_key_manager(who));

    auto name = key_name(input.name);
    if (!name) return std::unexpected(kBadCreateName);
    TRY(std::vector<std::string> scopes, checked_scopes(input.scopes));
    TRY(std::string platform, parse_api_key_platform(input.platform.value_or("custom")));
    std::int32_t actor = input.actor_user_id.value_or(who.user_id);
    // The caller is checked too when standing in as the default actor. The lookup uses the pool
    // itself, so it runs before this request holds a transaction.
    TRY_DO(check_actor(pool, who.org_num, actor));
    // Unlike in an update, 0 is refused here; a key without expiry is asked for by leaving the
    // field out.
    if (input.expires_in_days && (*input.expires_in_days < 1 || *input.expires_in_days > kMaxExpiryDays))
        return std::unexpected(kBadCreateExpiry);

    auto key_text = generate_api_key_text();
    if (!key_text) return std::unexpected(kNoRandom);
    std::string prefix = key_text->substr(0, kKeyPrefixLength);
    TRY(std::string sealed, seal_api_key_text(*key_text));

    TRY(db::Tx tx, pool.begin());
    // The row receives the prefix, the digest and the sealed copy, but not the readable key text.
    TRY(auto row, tx.query_one<std::int64_t, std::string>(kInsertKey, who.org_num, *name, prefix, sha256_hex(*key_text),
                                                          scopes, actor, platform, input.expires_in_days, who.user_id,
                                                          sealed));
    auto& [id, expires_at] = row;
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "integrations.api_key_create", id));
    TRY_DO(tx.commit());

    // Answered only after the commit, so the caller is not handed a key whose row was rolled back.
    return json_response(Json{{"id", id},
                              {"name", *name},
                              {"platform", platform},
                              {"key_prefix", prefix},
                              {"api_key", *key_text},
                              {"scopes", scopes},
                              {"expires_at", expires_at}});
}

// Opens the sealed copy, proves that it belongs to the row, and records the reveal before giving
// the text out.
Result<http::Response> reveal_api_key(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::require_settings_permission(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY_DO(require_api_key_manager(who));

    TRY(db::Tx tx, pool.begin());
    TRY(auto row, tx.query_opt<std::string, std::string>(kSealedCopy, who.org_num, id));
    if (!row) return std::unexpected(kKeyNotFound);
    auto& [sealed, key_hash] = *row;
    if (text::trim(sealed).empty()) return std::unexpected(kNotRecoverable);
    OpenedSecret opened = open_stored_secret(sealed);
    // The opened text must be this very key: the prefix and the digest the key check finds it by.
    if (!opened.is_text() || opened.text.size() < kApiKeyPrefix.size() || !opened.text.starts_with(kApiKeyPrefix) ||
        sha256_hex(opened.text) != key_hash)
        return std::unexpected(kCannotOpen);
    // The audit row is committed before the answer is built: if writing or committing it fails,
    // the key text is not returned.
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "integrations.api_key_reveal", id));
    TRY_DO(tx.commit());

    http::Response answer = json_response(Json{{"api_key", opened.text}});
    // Tells browsers and proxies not to keep a copy of the key text.
    answer.headers.set("cache-control", "no-store");
    return answer;
}

// Fields that are present are checked one by one, and those left out reach the statement as NULL.
// One bad field refuses the whole request before the transaction begins, so no part of it is
// applied.
Result<http::Response> update_api_key(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::require_settings_permission(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY(UpdateApiKeyInput input, http::read_json<UpdateApiKeyInput>(req));

    std::optional<std::string> name;
    if (input.name) {
        name = key_name(*input.name);
        if (!name) return std::unexpected(kBadUpdateName);
    }
    std::optional<std::vector<std::string>> scopes;
    if (input.scopes) {
        TRY(auto checked, checked_scopes(*input.scopes));
        scopes = std::move(checked);
    }
    std::optional<std::string> platform;
    if (input.platform) {
        TRY(auto parsed, parse_api_key_platform(*input.platform));
        platform = std::move(parsed);
    }
    if (input.actor_user_id) {
        TRY_DO(check_actor(pool, who.org_num, *input.actor_user_id));
    }
    // Stays empty both for an absent expiry and for 0; the separate has_value() parameter of the
    // statement tells them apart. Absent gives false and NULL, 0 gives true and NULL, 30 gives
    // true and 30.
    std::optional<std::int32_t> days;
    if (input.expires_in_days) {
        std::int32_t d = *input.expires_in_days;
        if (d < 0 || d > kMaxExpiryDays) return std::unexpected(kBadUpdateExpiry);
        if (d > 0) days = d;  // 0 removes the expiry
    }

    TRY(db::Tx tx, pool.begin());
    TRY(std::uint64_t changed, tx.exec(kUpdateKey, who.org_num, id, name, input.enabled, scopes, platform,
                                       input.actor_user_id, input.expires_in_days.has_value(), days));
    // PostgreSQL counts matched rows, not altered ones, so a request that changes nothing still
    // succeeds and is audited. A count of 0 means that the organisation has no such key.
    if (changed != 1) return std::unexpected(kKeyNotFound);
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "integrations.api_key_update", id));
    TRY_DO(tx.commit());
    return json_response(Json{{"id", id}, {"ok", true}});
}

Result<http::Response> delete_api_key(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::require_settings_permission(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));

    TRY(db::Tx tx, pool.begin());
    TRY(std::uint64_t deleted, tx.exec(kDeleteKey, who.org_num, id));
    // Deleting the same id a second time ends here with a 404 and writes no audit row.
    if (deleted != 1) return std::unexpected(kKeyNotFound);
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "integrations.api_key_delete", id));
    TRY_DO(tx.commit());
    return json_response(Json{{"deleted", true}, {"id", id}});
}

}  // namespace tessaro::open_api
