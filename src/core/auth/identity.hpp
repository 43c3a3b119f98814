#pragma once
// The acting user of a request. A session token (cookie, else Bearer header) is hashed and looked up
// with the account, its primary role, its extra roles, its organisation's state and the room-reviewer
// test in one query; the primary and extra roles are folded into one ResolvedIdentity, which is kept
// in the request so the query runs at most once per request.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"

namespace tessaro::auth {

struct ResolvedIdentity {
    std::int32_t user_id = 0;
    std::int32_t org_num = 0;
    std::string oid;
    std::string display_name;
    std::string role_title;                  // the primary role's title
    std::vector<std::string> role_titles;    // distinct non-empty titles, primary first
    std::vector<std::int32_t> rules;         // ascending, distinct: every role
    std::vector<std::int32_t> managed_departments;
    std::vector<std::int32_t> writable_rules;  // the roles that are not read-only
    std::vector<std::int32_t> writable_managed_departments;
    std::int32_t scope = 0;  // highest role level; 2 is the organisation administrator
    std::int32_t writable_scope = 0;
    bool audit = false;
    bool ruvodev_view = false;
    bool writable_audit = false;
    bool must_change_password = false;
    bool readonly = false;  // every role is read-only
    bool executive_auditor = false;
    bool hq_admin_viewer = false;
    bool room_reviewer = false;

    bool has_rule(std::int32_t rule) const;
};

// Marks a request authenticated by an API key (set by the open-interface gate).
struct ApiKeyAuthenticated {};

// One role's share of an identity.
struct IdentityRole {
    std::string title;
    std::vector<std::int32_t> rules;    // ascending, distinct
    std::vector<std::int32_t> managed;  // as written
    std::int32_t scope = 0;
    bool audit = false;
    bool ruvodev_view = false;
    bool readonly = false;
    bool executive_auditor = false;
    bool hq_admin_viewer = false;
};

// The columns of the identity queries, as read.
struct IdentityRow {
    std::int32_t id = 0;
    std::int32_t org_num = 0;
    std::string oid;
    std::string display;
    std::string title;
    std::optional<std::string> rules;
    bool reset = false;
    std::int32_t scope = 0;
    bool audit = false;
    bool ruvodev_view = false;
    std::string managed_departments;
    bool readonly = false;
    bool executive_auditor = false;
    bool hq_admin_viewer = false;
    bool room_reviewer = false;
    std::string extra_roles_json = "[]";
};

// Comma-separated ids, each piece trimmed; pieces that are not whole numbers of the id type (32-bit
// unless a list of wider ids asks for 64-bit) are skipped; order and repeats kept.
template <class Id = std::int32_t>
std::vector<Id> parse_id_list(std::string_view text);
extern template std::vector<std::int32_t> parse_id_list<std::int32_t>(std::string_view text);
extern template std::vector<std::int64_t> parse_id_list<std::int64_t>(std::string_view text);
// The stored form that parse_id_list reads: the ids joined by "," without blanks.
std::string join_id_list(const std::vector<std::int32_t>& ids);
// Sorts the ids and drops repeats, as stored id lists are kept.
template <class Id>
void sort_unique_ids(std::vector<Id>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}
// The same, sorted and without repeats; no text gives none.
std::vector<std::int32_t> parse_rule_ids(std::optional<std::string_view> text);

ResolvedIdentity identity_from_row(const IdentityRow& row);
void fold_identity_roles(ResolvedIdentity& identity, IdentityRole primary, std::vector<IdentityRole> extras);
// Unreadable extra-role text leaves the identity as the primary role made it.
void merge_extra_roles(ResolvedIdentity& identity, std::string_view extra_roles_json);
void grant_room_reviewer(ResolvedIdentity& identity, bool reviewer);
// The identity narrowed to its roles that are not read-only: what writes are judged by.
ResolvedIdentity writable_identity(const ResolvedIdentity& identity);
// The identity as the session answer shows it.
Json identity_json(const ResolvedIdentity& identity);

// The three steps of every identity query row.
ResolvedIdentity build_identity(const IdentityRow& row);

// The identity query of one usable account, named by two SQL expressions of the caller's statement
// (its organisation and its id); it selects the columns of IdentityRow in their order. For statements
// that find the account together with a row of their own, such as an API key with its actor.
std::string user_identity_query(std::string_view org_expr, std::string_view id_expr);

// 401 "请重新登录" without a live session; 500 on a database failure.
Result<ResolvedIdentity> load_session_identity(const db::DbPool& pool, const http::Headers& headers);
// The identity of a usable account, or none.
Result<std::optional<ResolvedIdentity>> load_user_identity(const db::DbPool& pool, std::int32_t org_num,
                                                           std::int32_t user_id);
// The identity stored in the request, else the session's, which is then stored.
Result<ResolvedIdentity> resolve_request_identity(http::Request& req, const db::DbPool& pool);

// For handlers: refuses an account that must change its password (403 "当前账号须先修改密码"),
// unless the request came with an API key.
Result<ResolvedIdentity> session_user_extractor(http::Request& req, const db::DbPool& pool);
// The same without the password gate (the session answer, the password change).
Result<ResolvedIdentity> session_identity_extractor(http::Request& req, const db::DbPool& pool);

inline constexpr ApiError kLoginAgain{401, "请重新登录"};
inline constexpr ApiError kMustChangePassword{403, "当前账号须先修改密码"};
inline constexpr ApiError kNoPermission{403, "当前账号没有此权限"};

}  // namespace tessaro::auth
