#pragma once
// The key check that every open route begins with: it finds the caller's key by the SHA-256 of the
// presented text, refuses a disabled or expired key and a missing scope, settles on whose behalf the
// call acts (the key's actor, or the employee named by "X-Acting-User") and refuses writes by
// read-only employees. A refusal is a finished answer in the open envelope; every refusal after the
// key row is known is written to the call log before it leaves. The key row and its actor's identity
// come from one statement.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/http/headers.hpp"
#include "core/http/response.hpp"
#include "open_api/call_log.hpp"
#include "open_api/envelope.hpp"

namespace tessaro::open_api {

// The key text of a request: a "Bearer " (or "bearer ") value of "Authorization", else the trimmed
// "x-api-key" value; only headers of visible ASCII and tabs are read.
std::optional<std::string> extract_api_key(const http::Headers& headers);

// The caller's address as the forwarding headers give it: the first entry of "x-forwarded-for", else
// of "x-real-ip", trimmed, at most 64 characters; "" when neither header is usable.
std::string client_ip_from_headers(const http::Headers& headers);

// The fixed facts an open route hands the check.
struct OpenRouteFacts {
    std::string_view method;
    std::string path;    // with the values of its path parameters
    std::string_view action;
    // The scopes of which the key needs one; none for a route open to every key.
    std::vector<std::string_view> scopes;
    bool write = false;
};

// The key row as the checks read it, with its actor's identity when that was asked for and is usable.
struct ApiKeyRecord {
    std::int64_t id = 0;
    std::int32_t org_num = 0;
    std::string name;
    std::string key_prefix;
    std::vector<std::string> scopes;
    std::int32_t actor_user_id = 0;
    std::string platform;
    bool enabled = false;
    bool expired = false;
    std::optional<auth::ResolvedIdentity> actor;
};

// Reads the key of that text, and its actor's identity when `with_actor`; none when no key has it.
db::DbResult<std::optional<ApiKeyRecord>> find_api_key(const db::DbPool& pool, std::string_view key_text,
                                                       bool with_actor);

// What a route receives once the check passes.
struct OpenApiKeyContext {
    db::DbPool pool;
    std::int32_t org_num = 0;
    std::int64_t key_id = 0;
    std::string key_prefix;
    std::string key_name;
    std::string platform;
    std::vector<std::string> scopes;
    std::int32_t actor_user_id = 0;
    auth::ResolvedIdentity identity;  // the acting employee
    std::string acting_ref;           // "kind:value", or "" when acting as the key's actor
    std::string client_ip;
    std::string method;
    std::string path;
    std::string action;
    bool write = false;
    std::chrono::steady_clock::time_point start;
};

std::expected<OpenApiKeyContext, http::Response> resolve_open_api_key(const db::DbPool& pool,
                                                                       const http::Headers& headers,
                                                                       const OpenRouteFacts& route);

// The stand-alone check of routes that log their successful calls through the key gate: no acting
// employee, no read-only step, and an unusable actor answered 403 "代理账号已停用" without a log row.
struct AuthenticatedKey {
    std::int64_t key_id = 0;
    std::int32_t org_num = 0;
    std::string key_name;
    std::string key_prefix;
    std::vector<std::string> scopes;
    std::string platform;
    auth::ResolvedIdentity actor;
};

std::expected<AuthenticatedKey, http::Response> authenticate_open_api_request(
    const db::DbPool& pool, const http::Headers& headers, std::string_view method, std::string_view path,
    std::string_view action, std::optional<std::string_view> scope);

ApiKeyLogEntry new_api_key_log_entry(const OpenApiKeyContext& context, std::uint16_t status, std::string error_code,
                                     std::string error_message, std::string actor_ext_id);

// Ends an open call that failed in the route's own work: logs it, then answers the envelope.
http::Response fail_open_call(const OpenApiKeyContext& context, const OpenFailure& failure);
// Ends an open call with the answer of the route's own work: its log row (code "" for 2xx, else the
// status's reason phrase; message the object's "error" text) goes to the background writer, and the
// answer leaves unchanged.
http::Response finish_open_call(const OpenApiKeyContext& context, const OpenAnswer& answer);

// The message of a missing scope: "当前 API Key 缺少所需权限：" and the scopes joined by " 或 ".
std::string missing_scope_message(const std::vector<std::string_view>& scopes);

inline constexpr std::string_view kKeyServiceUnavailable = "鉴权服务暂不可用";
inline constexpr std::string_view kKeyInvalid = "API Key 无效或已吊销";
inline constexpr std::string_view kKeyDisabled = "该 API Key 已被停用";
inline constexpr std::string_view kKeyExpired = "该 API Key 已过期";
inline constexpr std::string_view kActorLoadFailed = "加载组织上下文失败";
inline constexpr std::string_view kActorDisabled = "API Key 绑定的组织或代理账号已停用";
inline constexpr std::string_view kReadonlyActor = "只读审计角色不可通过开放接口执行写操作";

}  // namespace tessaro::open_api
