#include "open_api/key_gate.hpp"

#include <chrono>

#include "core/auth/identity.hpp"
#include "core/sha256.hpp"
#include "open_api/acting_user.hpp"
#include "open_api/call_log.hpp"
#include "open_api/envelope.hpp"
#include "open_api/key_check.hpp"
#include "open_api/scope_map.hpp"
#include "open_api/scopes.hpp"

namespace tessaro::open_api {

namespace {

// The key of a call whose route logged nothing: found whatever its state.
constexpr std::string_view kKeyOfCall =
    "SELECT org_num, id, key_prefix, name FROM ruvodev_native.api_keys WHERE key_hash = $1";

// The status of the stand-in answer that the head-stage check gets from the layers further in: the
// request was only let on, nothing answered it, and nothing is logged for it.
constexpr std::uint16_t kAdmittedOnly = 0;

constexpr std::string_view kRouteNotAllowed =
    "该管理接口未对 API Key 开放（密钥管理、登录改密、版本与大模型配置仅限控制台操作）";

bool is_write(http::Method m) {
    return m == http::Method::Post || m == http::Method::Put || m == http::Method::Patch || m == http::Method::Delete;
}

// What the call log needs of one management key call.
struct KeyCall {
    const db::DbPool& pool;
    std::chrono::steady_clock::time_point start;
    std::string method;
    std::string path;
    std::string client_ip;
    std::int32_t org_num = 0;
    std::int64_t key_id = 0;
    std::string key_prefix;
    std::string key_name;

    ApiKeyLogEntry entry(std::uint16_t status, std::string code, std::string message, std::string_view action,
                         std::string actor_ext_id) const {
        return ApiKeyLogEntry{pool,   org_num,          key_id,         key_prefix,
                              key_name, method,         path,           std::string(action),
                              std::move(actor_ext_id), status, elapsed_ms(start), std::move(code),
                              std::move(message),      client_ip};
    }
    http::Response refuse(std::uint16_t status, std::string_view code, std::string message, std::string_view action,
                          std::string actor_ext_id = "") const {
        return log_open_api_error(entry(status, std::string(code), std::move(message), action, std::move(actor_ext_id)));
    }
};

// "Not Found" as "NOT_FOUND".
std::string upper_code(std::string_view phrase) {
    std::string out(phrase);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c == ' ') c = '_';
    }
    return out;
}

// The code and message of a failed answer, from its first bytes: "code" and "error" when they are
// non-empty JSON texts; the status's phrase and "" otherwise. The answer itself is left as it is.
std::pair<std::string, std::string> failure_of(const http::Response& answer) {
    std::string code, message;
    if (!answer.stream) {
        std::string_view head = std::string_view(answer.body).substr(0, kLoggedBodyLimit);
        Json doc = Json::parse(head, nullptr, false);
        if (doc.is_object()) {
            if (auto it = doc.find("code"); it != doc.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                code = it->get<std::string>();
            if (auto it = doc.find("error"); it != doc.end() && it->is_string())
                message = it->get<std::string>();
        }
    }
    if (code.empty()) code = upper_code(reason_or_http_error(answer.status));
    return {std::move(code), std::move(message)};
}

// Open and legacy calls: the route checks and logs; a call it did not log gets its row here.
http::Response gate_open_call(const db::DbPool& pool, http::Request& req, const http::Service& next,
                              const std::string& key_text) {
    auto start = std::chrono::steady_clock::now();
    std::string client_ip = client_ip_from_headers(req.headers);
    bool logged = false;
    http::Response answer;
    {
        ApiKeyLogScope scope;
        answer = next(req);
        logged = scope.logged();
    }
    if (logged || answer.status == kAdmittedOnly) return answer;

    auto key = pool.query_opt<std::int32_t, std::int64_t, std::string, std::string>(kKeyOfCall, sha256_hex(key_text));
    if (!key || !*key) return answer;
    auto& [org_num, key_id, key_prefix, key_name] = **key;

    std::string action = req.path == "/apikey.php/uploadMaterialFile" ? "legacy.upload_material"
                         : req.path.ends_with("/photo")              ? "faces.photo"
                                                                     : "open_api.request";
    std::string code;
    if (answer.status >= 400 && answer.status <= 599) code = reason_or_http_error(answer.status);
    queue_api_key_log(ApiKeyLogEntry{pool, org_num, key_id, key_prefix, key_name, req.method_text, req.path,
                                     std::move(action), "", answer.status, elapsed_ms(start), std::move(code), "",
                                     std::move(client_ip)});
    return answer;
}

// Management routes called with a key: checked here, run under the acting employee, logged by class.
http::Response gate_management_call(const db::DbPool& pool, http::Request& req, const http::Service& next,
                                    const std::string& key_text) {
    KeyCall call{pool, std::chrono::steady_clock::now(), req.method_text, req.path, client_ip_from_headers(req.headers)};
    bool write = is_write(req.method);
    auto acting = acting_user_reference(req.headers);

    auto found = find_api_key(pool, key_text, !acting);
    if (!found) return open_failure_response({500, "DB_ERROR", std::string(kKeyServiceUnavailable)});
    if (!*found) return open_failure_response({401, "API_KEY_INVALID", std::string(kKeyInvalid)});
    const ApiKeyRecord& key = **found;
    call.org_num = key.org_num;
    call.key_id = key.id;
    call.key_prefix = key.key_prefix;
    call.key_name = key.name;

    if (!key.enabled) return call.refuse(403, "API_KEY_DISABLED", std::string(kKeyDisabled), "mgmt.auth");
    if (key.expired) return call.refuse(403, "API_KEY_EXPIRED", std::string(kKeyExpired), "mgmt.auth");

    auto route = required_scope_for_path(req.method, req.path);
    if (!route) return call.refuse(403, "ROUTE_NOT_ALLOWED", std::string(kRouteNotAllowed), "mgmt.blocked");
    // Reading settings is part of being allowed to write them.
    bool scoped = api_key_has_scope(key.scopes, route->scope) ||
                  (route->route_class == "mgmt.settings.read" && api_key_has_scope(key.scopes, "settings:write"));
    if (!scoped)
        return call.refuse(403, "INSUFFICIENT_SCOPE", missing_scope_message({route->scope}), route->route_class);

    auth::ResolvedIdentity identity;
    std::string acting_ref;
    if (acting) {
        auto resolved = resolve_acting_user(pool, *acting, key.org_num);
        if (!resolved)
            return call.refuse(resolved.error().status, resolved.error().code, resolved.error().message,
                               route->route_class, *acting);
        identity = std::move(resolved->identity);
        acting_ref = std::move(resolved->reference);
    } else {
        if (!key.actor)
            return call.refuse(403, "ORG_OR_ACTOR_DISABLED", std::string(kActorDisabled), route->route_class);
        identity = *key.actor;
    }
    if (write && identity.readonly)
        return call.refuse(403, "READONLY_ACTOR", std::string(kReadonlyActor), route->route_class, acting_ref);

    // An organisation-wide list asked for on behalf of a narrower employee is served under the key's
    // actor when that actor is an organisation administrator.
    if (!write && !acting_ref.empty() && identity.scope <= 1 && is_shared_read_route(req.method, req.path)) {
        auto actor = auth::load_user_identity(pool, key.org_num, key.actor_user_id);
        if (actor && *actor && (*actor)->scope >= 2) identity = std::move(**actor);
    }

    // Writes are judged by the roles that are not read-only, as the read-only guard judges a
    // session's writes; a key call does not pass that guard.
    req.ext.set(write ? auth::writable_identity(identity) : std::move(identity));
    req.ext.set(auth::ApiKeyAuthenticated{});
    http::Response answer = next(req);
    if (answer.status == kAdmittedOnly) return answer;

    std::string code, message;
    if (answer.status < 200 || answer.status > 299) std::tie(code, message) = failure_of(answer);
    queue_api_key_log(call.entry(answer.status, std::move(code), std::move(message), route->route_class, acting_ref));
    return answer;
}

http::Response open_api_key_middleware(const db::DbPool& pool, http::Request& req, const http::Service& next) {
    auto key = extract_api_key(req.headers);
    if (key && !req.headers.contains("x-real-ip") && !req.headers.contains("x-forwarded-for") && !req.peer.ip.empty())
        req.headers.set("x-real-ip", req.peer.ip);

    const std::string& path = req.path;
    if (path.starts_with("/api/open/v1/") || path.starts_with("/apikey.php/"))
        return key ? gate_open_call(pool, req, next, *key) : next(req);
    if (!path.starts_with("/api/")) return next(req);
    // A Bearer value without the key prefix is a console session token: the session rules apply.
    if (!key || !(req.headers.contains("x-api-key") || key->starts_with(kApiKeyPrefix))) return next(req);
    return gate_management_call(pool, req, next, *key);
}

}  // namespace

http::Layer open_api_layer(db::DbPool pool) {
    return http::head_only([pool = std::move(pool)](http::Request& req, const http::Service& next) {
        return open_api_key_middleware(pool, req, next);
    });
}

}  // namespace tessaro::open_api
