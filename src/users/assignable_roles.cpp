#include "users/assignable_roles.hpp"

#include <optional>
#include <string>

namespace tessaro::users {

// A role is within the actor's range when the actor's combined level is 1 or 2, the role's review
// flags and level do not exceed the actor's (a department manager may only hand out plain roles of
// level 0 without flags), and every rule id of the role is one of the actor's.
constinit const std::string_view kAssignableRolesQuery = R"sql(
SELECT g.id::int,
       coalesce(trim(g.title), '') AS name,
       coalesce(g.status, 0) = 1 AS active,
       trim(g.en_title) AS english_name,
       coalesce((SELECT trim(c.value) FROM vorn_common.think_config c
                  WHERE c.org_num = g.org_num AND c.name = 'default_group'
                  ORDER BY c.id DESC LIMIT 1) = g.id::text, false) AS is_default,
       coalesce(rp.readonly, false) AS readonly
  FROM vorn_common.think_auth_group g
 CROSS JOIN ruvodev_native.actor_effective_auth($1, $2) actor
  LEFT JOIN ruvodev_native.role_profiles rp ON rp.role_id = g.id AND rp.org_num = g.org_num
 WHERE g.org_num = $2
   AND actor.view_permissions IN (1, 2)
   AND coalesce(g.audit_auth, 0) <= actor.audit_auth
   AND (actor.view_permissions = 2 OR coalesce(g.check_auth, 0) <= actor.check_auth)
   AND coalesce(g.view_permissions, 0) <= actor.view_permissions
   AND (actor.view_permissions = 2
        OR (g.view_permissions = 0 AND coalesce(g.audit_auth, 0) = 0 AND coalesce(g.check_auth, 0) = 0))
   AND ARRAY(SELECT piece
               FROM regexp_split_to_table(regexp_replace(coalesce(g.rules, ''), '^\s+|\s+$', '', 'g'),
                                          '\s*,\s*') AS piece
              WHERE piece <> '') <@ actor.rules
)sql";

namespace {
const std::string kListRoleOptions = std::string(kAssignableRolesQuery) + " ORDER BY g.sort, g.id";
}  // namespace

Result<Json> load_role_options(const db::DbPool& pool, const auth::ResolvedIdentity& identity) {
    TRY(auto rows, pool.query<std::int32_t, std::string, bool, std::optional<std::string>, bool, bool>(
                       kListRoleOptions, identity.user_id, identity.org_num));
    Json options = Json::array();
    for (auto& [id, name, active, english_name, is_default, readonly] : rows) {
        options.push_back(Json{{"id", id},
                               {"name", name},
                               {"active", active},
                               {"english_name", english_name ? Json(*english_name) : Json(nullptr)},
                               {"is_default", is_default},
                               {"readonly", readonly}});
    }
    return options;
}

}  // namespace tessaro::users
