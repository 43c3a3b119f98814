/*
 * Finds the employee in whose name an open API call acts, from a reference such as
 * "username:demo". The header readers only fetch the text; resolve_acting_user checks it, picks
 * the lookup by the word before the colon and loads the identity of the account found. The lookups
 * see only undeleted accounts of the given organisation.
 */
#include "open_api/acting_user.hpp"

#include <array>

#include "core/text.hpp"
#include "open_api/open_routes.hpp"

namespace tessaro::open_api {

namespace {

// Counts bytes and not characters: at 3 bytes each in UTF-8, 53 common Chinese characters fit.
constexpr std::size_t kMaxValueBytes = 160;

// Stored platform ids are compared without the white space around them.
constexpr std::string_view kByWecom =
    "SELECT id::int4 FROM vorn_common.think_admin\n"
    " WHERE org_num = $1 AND is_delete = 0 AND btrim(enter_wechat_id, E' \\t\\r\\n') = $2\n"
    " LIMIT 1";
constexpr std::string_view kByDingtalk =
    "SELECT id::int4 FROM vorn_common.think_admin\n"
    " WHERE org_num = $1 AND is_delete = 0\n"
    "   AND (btrim(dingding_unionid, E' \\t\\r\\n') = $2 OR btrim(dingding_id, E' \\t\\r\\n') = $2)\n"
    " LIMIT 1";
// The column name is quoted because PostgreSQL folds unquoted names to lower case.
constexpr std::string_view kByFeishu =
    "SELECT id::int4 FROM vorn_common.think_admin\n"
    " WHERE org_num = $1 AND is_delete = 0 AND btrim(\"flyBook_open_id\", E' \\t\\r\\n') = $2\n"
    " LIMIT 1";
// The email matches in either letter case, while the "outlook:" form in oid has to match exactly.
constexpr std::string_view kByOutlook =
    "SELECT id::int4 FROM vorn_common.think_admin\n"
    " WHERE org_num = $1 AND is_delete = 0\n"
    "   AND (lower(btrim(email, E' \\t\\r\\n')) = lower($2) OR btrim(oid, E' \\t\\r\\n') = 'outlook:' || $2)\n"
    " LIMIT 1";
// The stored name is compared without trimming, unlike the platform ids.
constexpr std::string_view kByUsername =
    "SELECT id::int4 FROM vorn_common.think_admin\n"
    " WHERE org_num = $1 AND is_delete = 0 AND lower(username) = lower($2)\n"
    " LIMIT 1";

struct Kind {
    std::string_view word;
    std::string_view lookup;
};

constexpr std::array<Kind, 5> kKinds = {{
    {"wecom", kByWecom},
    {"dingtalk", kByDingtalk},
    {"feishu", kByFeishu},
    {"outlook", kByOutlook},
    {"username", kByUsername},
}};

OpenFailure malformed() { return {400, "INVALID_ACTING_USER", std::string(kInvalidActingUser)}; }

}  // namespace

// The view points into the headers and must not outlive them. An empty header is still returned,
// as an empty view.
std::optional<std::string_view> get_acting_user_header(const http::Headers& headers) {
    const std::string* value = headers.find("x-acting-user");
    if (!value) return std::nullopt;
    return std::string_view(*value);
}

// A blank header counts as absent here, and the result is a copy of its own.
std::optional<std::string> acting_user_reference(const http::Headers& headers) {
    auto value = http::usable_header(headers, "x-acting-user");
    if (!value) return std::nullopt;
    std::string_view trimmed = text::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Only a key with the write flag has its identity made writable.
auth::ResolvedIdentity acting_identity(const OpenCall& call) {
    return call.key.write ? auth::writable_identity(call.key.identity) : call.key.identity;
}

OpenResult<ActingUser> resolve_acting_user(const db::DbPool& pool, std::string_view text, std::int32_t org_num) {
    text = text::trim(text);
    // The first colon splits, so the value may contain more: "outlook:a:b" looks up "a:b".
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::unexpected(malformed());
    std::string_view value = text::trim(text.substr(colon + 1));
    if (value.empty() || value.size() > kMaxValueBytes || !text::is_valid_utf8(value) ||
        text::has_control_character(value))
        return std::unexpected(malformed());
    std::string_view kind = text::trim(text.substr(0, colon));
    const Kind* found = nullptr;
    // The word must match exactly, including its letter case.
    for (const auto& k : kKinds)
        if (k.word == kind) found = &k;
    if (!found) return std::unexpected(malformed());

    auto id = pool.query_opt<std::int32_t>(found->lookup, org_num, value);
    // The outer result tells a failed query, the inner optional an account that was not found; the
    // identity below is checked in the same two steps.
    if (!id) return std::unexpected(OpenFailure{500, "DB_ERROR", "查询员工失败"});
    if (!*id) return std::unexpected(OpenFailure{404, "ACTING_USER_NOT_FOUND", "未在本组织找到对应的员工账号"});

    auto identity = auth::load_user_identity(pool, org_num, **id);
    if (!identity) return std::unexpected(OpenFailure{500, "DB_ERROR", "加载员工权限失败"});
    if (!*identity)
        return std::unexpected(OpenFailure{403, "ACTING_USER_DISABLED", "目标员工账号已停用或组织已停用登录"});
    // Rebuilt from the trimmed parts, so " username : demo " is reported as "username:demo".
    return ActingUser{std::move(**identity), std::string(kind) + ":" + std::string(value)};
}

}  // namespace tessaro::open_api
