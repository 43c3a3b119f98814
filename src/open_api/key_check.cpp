/*
 * Authenticates calls to the open interface by their API key and closes them with a row in the
 * call log. The key text is taken from the headers and hashed, and one query brings the key and,
 * where wanted, its actor's identity; then come the checks of state, scope and identity. Refusals
 * before the key row is known are answered without a log row, as there is no key to book them on.
 * A successful check yields a context, from which the functions at the end build the log entry of
 * the finished call.
 */
#include "open_api/key_check.hpp"

#include <tuple>
#include <utility>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "open_api/acting_user.hpp"
#include "open_api/scopes.hpp"

namespace tessaro::open_api {

namespace {

// The key of a digest and, when $2 is true, its actor's identity (all NULL when the actor is not a
// usable account), in one statement, so that the check costs one round trip.
const std::string kFindKey =
    "SELECT k.id, k.org_num, k.name, k.key_prefix, k.scopes, k.actor_user_id, k.platform, k.enabled,\n"
    "       (k.expires_at IS NOT NULL AND k.expires_at <= now()) AS expired, i.*\n"
    "  FROM ruvodev_native.api_keys k\n"
    "  LEFT JOIN LATERAL (" +
    auth::user_identity_query("k.org_num", "k.actor_user_id") +
    ") i ON $2::bool\n"
    " WHERE k.key_hash = $1";

template <class T>
using Opt = std::optional<T>;

// The key's columns, then the identity's in the order of auth::IdentityRow.
using KeyRow = std::tuple<std::int64_t, std::int32_t, std::string, std::string, std::vector<std::string>,
                          std::int32_t, std::string, bool, bool, Opt<std::int32_t>, Opt<std::int32_t>,
                          Opt<std::string>, Opt<std::string>, Opt<std::string>, Opt<std::string>, Opt<bool>,
                          Opt<std::int32_t>, Opt<bool>, Opt<bool>, Opt<std::string>, Opt<bool>, Opt<bool>, Opt<bool>,
                          Opt<bool>, Opt<std::string>>;

// Unfolds KeyRow into the column types of the query, so the tuple is the one list to edit. Its
// order must match the SELECT exactly: positions 0 to 8 are the key, 9 to 24 the identity.
template <std::size_t... I>
db::DbResult<std::optional<KeyRow>> query_key_row(const db::DbPool& pool, const std::string& hash, bool with_actor,
                                                  std::index_sequence<I...>) {
    return pool.query_opt<std::tuple_element_t<I, KeyRow>...>(kFindKey, hash, with_actor);
}

// Position 9 is the identity's id. It is NULL when the join was not asked for or found no usable
// account, and both cases give no actor. A column added to the key part shifts every index used
// here.
std::optional<auth::ResolvedIdentity> actor_of(const KeyRow& r) {
    if (!std::get<9>(r)) return std::nullopt;
    auth::IdentityRow row{
        .id = *std::get<9>(r),
        .org_num = std::get<10>(r).value_or(0),
        .oid = std::get<11>(r).value_or(""),
        .display = std::get<12>(r).value_or(""),
        .title = std::get<13>(r).value_or(""),
        .rules = std::get<14>(r),
        .reset = std::get<15>(r).value_or(false),
        .scope = std::get<16>(r).value_or(0),
        .audit = std::get<17>(r).value_or(false),
        .ruvodev_view = std::get<18>(r).value_or(false),
        .managed_departments = std::get<19>(r).value_or(""),
        .readonly = std::get<20>(r).value_or(false),
        .executive_auditor = std::get<21>(r).value_or(false),
        .hq_admin_viewer = std::get<22>(r).value_or(false),
        .room_reviewer = std::get<23>(r).value_or(false),
        .extra_roles_json = std::get<24>(r).value_or("[]"),
    };
    return auth::build_identity(row);
}

// Accepts tab and the bytes 32 to 126. A byte of a UTF-8 sequence, such as 0xE5 (229), makes the
// whole header value unusable.
bool visible_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    return true;
}

OpenFailure failure(std::uint16_t status, std::string_view code, std::string_view message) {
    return {status, std::string(code), std::string(message)};
}

// For refusals that leave no row in the call log.
http::Response unlogged(std::uint16_t status, std::string_view code, std::string_view message) {
    return open_failure_response(failure(status, code, message));
}

// A refusal after the key row is known: written to the call log before it is answered.
struct KeyRefusals {
    // The pool, key and texts are borrowed, so this object must not be used after the lookup
    // result or the caller's strings are gone.
    const db::DbPool& pool;
    const ApiKeyRecord& key;
    std::string_view method, path, action, client_ip;
    std::optional<std::chrono::steady_clock::time_point> start;  // none: duration 0

    http::Response operator()(std::uint16_t status, std::string_view code, std::string message,
                              std::string actor_ext_id = "") const {
        ApiKeyLogEntry entry{pool,
                             key.org_num,
                             key.id,
                             key.key_prefix,
                             key.name,
                             std::string(method),
                             std::string(path),
                             std::string(action),
                             std::move(actor_ext_id),
                             status,
                             start ? elapsed_ms(*start) : 0,
                             std::string(code),
                             std::move(message),
                             std::string(client_ip)};
        return log_open_api_error(entry);
    }
};

// One matching scope is enough. An empty list gives false, which is why a route without scopes
// must be recognised before this is called.
bool has_any_scope(const std::vector<std::string>& stored, const std::vector<std::string_view>& scopes) {
    for (auto scope : scopes)
        if (api_key_has_scope(stored, scope)) return true;
    return false;
}

}  // namespace

// The authorization header is tried first. If it is absent, has another scheme or holds unusable
// characters, x-api-key is read instead.
std::optional<std::string> extract_api_key(const http::Headers& headers) {
    if (const std::string* auth = headers.find("authorization"); auth && visible_ascii(*auth)) {
        std::string_view value = text::trim(*auth);
        // The value is already trimmed, so a bare "Bearer" has 6 characters and no space and fails
        // this test. Just two spellings of the scheme are matched, each 7 characters long with its
        // space.
        if (value.size() > 6 && (value.starts_with("Bearer ") || value.starts_with("bearer "))) {
            std::string_view rest = text::trim(value.substr(7));
            if (!rest.empty()) return std::string(rest);
        }
    }
    const std::string* header = headers.find("x-api-key");
    if (!header || !visible_ascii(*header)) return std::nullopt;
    std::string_view value = text::trim(*header);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

std::string client_ip_from_headers(const http::Headers& headers) {
    const std::string* value = headers.find("x-forwarded-for");
    // The second header is read only when the first is absent; a first header that is present but
    // unusable gives an empty text.
    if (!value) value = headers.find("x-real-ip");
    if (!value || !visible_ascii(*value)) return "";
    // Takes the part before the first comma: "a, b" gives "a". Without a comma, find returns npos
    // and the whole value is used.
    std::string_view first = text::trim(std::string_view(*value).substr(0, value->find(',')));
    // Cut to 64 characters, which bounds what the log entry receives.
    return std::string(first.substr(0, 64));
}

// Has three outcomes: a database failure, an empty optional for an unknown key, or the record.
// Disabled and expired keys are returned as well, so the caller must test both flags before
// accepting the key.
db::DbResult<std::optional<ApiKeyRecord>> find_api_key(const db::DbPool& pool, std::string_view key_text,
                                                       bool with_actor) {
    // Only the digest goes to the database, not the key text.
    auto row = query_key_row(pool, sha256_hex(key_text), with_actor,
                             std::make_index_sequence<std::tuple_size_v<KeyRow>>{});
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return std::optional<ApiKeyRecord>();
    const KeyRow& r = **row;
    return std::optional<ApiKeyRecord>(ApiKeyRecord{
        .id = std::get<0>(r),
        .org_num = std::get<1>(r),
        .name = std::get<2>(r),
        .key_prefix = std::get<3>(r),
        .scopes = std::get<4>(r),
        .actor_user_id = std::get<5>(r),
        .platform = std::get<6>(r),
        .enabled = std::get<7>(r),
        .expired = std::get<8>(r),
        .actor = actor_of(r),
    });
}

// Lists the scopes as alternatives, matching the rule that one is enough: a and b give "a 或 b".
std::string missing_scope_message(const std::vector<std::string_view>& scopes) {
    std::string message = "当前 API Key 缺少所需权限：";
    for (std::size_t i = 0; i < scopes.size(); ++i) {
        if (i) message += " 或 ";
        message += scopes[i];
    }
    return message;
}

// Runs the full check for a route: key, state, scope, then the identity the call acts as, and last
// the read-only rule. The order decides which code is reported: a key both disabled and expired is
// answered as disabled.
std::expected<OpenApiKeyContext, http::Response> resolve_open_api_key(const db::DbPool& pool,
                                                                       const http::Headers& headers,
                                                                       const OpenRouteFacts& route) {
    // Taken before anything else, so the logged duration includes the key check itself.
    auto start = std::chrono::steady_clock::now();
    std::string client_ip = client_ip_from_headers(headers);

    auto key_text = extract_api_key(headers);
    if (!key_text)
        return std::unexpected(unlogged(401, "API_KEY_MISSING",
                                        "缺少 API Key（请携带 Authorization: Bearer " + std::string(kApiKeyPrefix) + "...）"));
    auto acting = acting_user_reference(headers);
    // When the caller names an acting user, the key's own actor is not needed and its join is
    // switched off. key.actor is then always empty and must not be read on that path.
    auto found = find_api_key(pool, *key_text, !acting);
    if (!found) return std::unexpected(unlogged(500, "DB_ERROR", kKeyServiceUnavailable));
    if (!*found) return std::unexpected(unlogged(401, "API_KEY_INVALID", kKeyInvalid));
    // Refers into found, which has to stay alive and unchanged while the key and refuse are in
    // use.
    const ApiKeyRecord& key = **found;

    KeyRefusals refuse{pool, key, route.method, route.path, route.action, client_ip, start};
    if (!key.enabled) return std::unexpected(refuse(403, "API_KEY_DISABLED", std::string(kKeyDisabled)));
    if (key.expired) return std::unexpected(refuse(403, "API_KEY_EXPIRED", std::string(kKeyExpired)));
    // A route that lists no scopes is open to any key that is enabled and not expired.
    if (!route.scopes.empty() && !has_any_scope(key.scopes, route.scopes))
        return std::unexpected(refuse(403, "INSUFFICIENT_SCOPE", missing_scope_message(route.scopes)));

    auth::ResolvedIdentity identity;
    std::string acting_ref;
    if (acting) {
        // The acting user is looked up within the key's organisation.
        auto resolved = resolve_acting_user(pool, *acting, key.org_num);
        // The reference is logged as the caller sent it, because no resolved form exists yet.
        if (!resolved)
            return std::unexpected(refuse(resolved.error().status, resolved.error().code, resolved.error().message, *acting));
        identity = std::move(resolved->identity);
        acting_ref = std::move(resolved->reference);
    } else {
        if (!key.actor) return std::unexpected(refuse(403, "ORG_OR_ACTOR_DISABLED", std::string(kActorDisabled)));
        identity = *key.actor;
    }
    // A read-only identity may still call routes that do not write. For a call without an acting
    // user the reference in the log is empty.
    if (route.write && identity.readonly)
        return std::unexpected(refuse(403, "READONLY_ACTOR", std::string(kReadonlyActor), acting_ref));

    // The strings of the key are copied because found ends with this function. client_ip is moved
    // out although refuse still views it, so no refusal may be issued from here on.
    return OpenApiKeyContext{
        .pool = pool,
        .org_num = key.org_num,
        .key_id = key.id,
        .key_prefix = key.key_prefix,
        .key_name = key.name,
        .platform = key.platform,
        .scopes = key.scopes,
        .actor_user_id = key.actor_user_id,
        .identity = std::move(identity),
        .acting_ref = std::move(acting_ref),
        .client_ip = std::move(client_ip),
        .method = std::string(route.method),
        .path = route.path,
        .action = std::string(route.action),
        .write = route.write,
        .start = start,
    };
}

// A shorter check for callers that pass the method, path and action themselves. It reads no
// acting-user header, so the identity is that of the key's actor and the join is always requested.
std::expected<AuthenticatedKey, http::Response> authenticate_open_api_request(
    const db::DbPool& pool, const http::Headers& headers, std::string_view method, std::string_view path,
    std::string_view action, std::optional<std::string_view> scope) {
    std::string client_ip = client_ip_from_headers(headers);
    auto key_text = extract_api_key(headers);
    if (!key_text)
        return std::unexpected(unlogged(401, "API_KEY_MISSING",
                                        "缺少 API Key（请携带 Authorization: Bearer " + std::string(kApiKeyPrefix) + "...）"));
    auto found = find_api_key(pool, *key_text, true);
    if (!found) return std::unexpected(unlogged(500, "DB_ERROR", kKeyServiceUnavailable));
    if (!*found) return std::unexpected(unlogged(401, "API_KEY_INVALID", kKeyInvalid));
    const ApiKeyRecord& key = **found;

    KeyRefusals refuse{pool, key, method, path, action, client_ip, std::nullopt};
    if (!key.enabled) return std::unexpected(refuse(403, "API_KEY_DISABLED", std::string(kKeyDisabled)));
    if (key.expired) return std::unexpected(refuse(403, "API_KEY_EXPIRED", std::string(kKeyExpired)));
    // Without a scope argument this test is skipped.
    if (scope && !api_key_has_scope(key.scopes, *scope))
        return std::unexpected(refuse(403, "INSUFFICIENT_SCOPE", missing_scope_message({*scope})));
    // Not logged here: the key gate writes the row of a call whose route wrote none.
    if (!key.actor) return std::unexpected(unlogged(403, "ORG_OR_ACTOR_DISABLED", "代理账号已停用"));
    return AuthenticatedKey{key.id, key.org_num, key.name, key.key_prefix, key.scopes, key.platform, *key.actor};
}

// Gathers the log entry from the context and the outcome. The duration is measured when the entry
// is built, so build it when the call ends.
ApiKeyLogEntry new_api_key_log_entry(const OpenApiKeyContext& context, std::uint16_t status, std::string error_code,
                                     std::string error_message, std::string actor_ext_id) {
    return ApiKeyLogEntry{context.pool,
                          context.org_num,
                          context.key_id,
                          context.key_prefix,
                          context.key_name,
                          context.method,
                          context.path,
                          context.action,
                          std::move(actor_ext_id),
                          status,
                          elapsed_ms(context.start),
                          std::move(error_code),
                          std::move(error_message),
                          context.client_ip};
}

// Ends a call that failed: the failure is logged under the acting user's reference, and the
// logger's response is the answer.
http::Response fail_open_call(const OpenApiKeyContext& context, const OpenFailure& failure) {
    return log_open_api_error(
        new_api_key_log_entry(context, failure.status, failure.code, failure.message, context.acting_ref));
}

http::Response finish_open_call(const OpenApiKeyContext& context, const OpenAnswer& answer) {
    // Any status outside 200 to 299 counts as a failure in the log, even though the route returned
    // an ordinary answer.
    bool success = answer.status >= 200 && answer.status <= 299;
    std::string code = success ? "" : std::string(reason_or_http_error(answer.status));
    std::string message;
    if (!success) {
        // Only a text under "error" is copied to the log; if it is missing or of another type, the
        // message stays empty.
        if (auto it = answer.body.find("error"); it != answer.body.end() && it->is_string())
            message = it->get<std::string>();
    }
    // The body is sent as the route gave it; the code and message worked out above go only to the
    // log.
    http::Response response = json_response(answer.body, answer.status);
    queue_api_key_log(new_api_key_log_entry(context, answer.status, std::move(code), std::move(message), context.acting_ref));
    return response;
}

}  // namespace tessaro::open_api
