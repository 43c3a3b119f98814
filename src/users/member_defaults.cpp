#include "users/member_defaults.hpp"

#include "core/auth/permissions.hpp"
#include "users/account_guards.hpp"
#include "users/assignable_roles.hpp"
#include "users/org_settings.hpp"

namespace tessaro::users {

namespace {

constexpr std::string_view kSyncPasswordHash = "sync_default_password_hash";
constexpr std::string_view kSyncRequireReset = "sync_require_password_reset";

constexpr std::string_view kDepartmentsWithDefault = R"sql(
SELECT coalesce(jsonb_agg(to_jsonb(d)), '[]'::jsonb)
  FROM (SELECT dep.id, dep.name, dep.en_name, dep.pid, dep.status,
               coalesce((SELECT trim(c.value) FROM vorn_common.think_config c
                          WHERE c.org_num = dep.org_num AND c.name = 'default_department'
                          ORDER BY c.id DESC LIMIT 1) = dep.id::text, false) AS is_default
          FROM vorn_common.think_department dep
         WHERE dep.org_num = $1 AND dep.id > 0) d)sql";

// Accounts that the platform sync created without a usable password are locked until one is given.
constexpr std::string_view kCountLockedSynced = R"sql(
SELECT count(*) FROM vorn_common.think_admin WHERE org_num = $1 AND is_delete = 0 AND password LIKE '!sync:%')sql";

bool is_password_hash(std::string_view v) { return v.size() >= 2 && v.starts_with("$2"); }

}  // namespace

Result<http::Response> list_assignable_roles(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, auth::session_user_extractor(req, pool));
    TRY_DO(require_user_management_rule(identity));
    TRY(Json roles, load_role_options(pool, identity));
    return json_response(roles);
}

Result<http::Response> get_user_defaults(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, auth::require_settings_permission(req, pool));
    TRY(Json departments, pool.query_one<Json>(kDepartmentsWithDefault, identity.org_num));
    TRY(std::string hash, load_config_value(pool, identity.org_num, kSyncPasswordHash));
    TRY(std::string require_reset, load_config_value(pool, identity.org_num, kSyncRequireReset));
    TRY(std::int64_t locked, pool.query_one<std::int64_t>(kCountLockedSynced, identity.org_num));
    TRY(Json roles, load_role_options(pool, identity));
    return json_response(Json{{"departments", std::move(departments)},
                              {"roles", std::move(roles)},
                              {"sync_password_configured", is_password_hash(hash)},
                              {"sync_require_password_reset", require_reset != "0"},
                              {"sync_locked_user_count", locked}});
}

}  // namespace tessaro::users
