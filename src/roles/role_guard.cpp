/*
 * Guards changes to roles inside one transaction. load_role_admin_authority comes first: it takes
 * the organisation's Roles lock and reads the caller's current rights from the database under it.
 * Its result goes into lock_editable_role, which locks the role row, applies the refusal rules and
 * returns the role's state as a snapshot. purge_role_sessions deletes the sessions of everyone who
 * holds a role.
 */
#include "roles/role_guard.hpp"

#include <tuple>
#include <vector>

#include "core/auth/permissions.hpp"
#include "core/db/locks.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"

namespace tessaro::roles {

namespace {

constexpr std::string_view kSelectEffectiveAuth =
    "SELECT view_permissions, rules FROM ruvodev_native.actor_effective_auth($1, $2)";

// A role can be held through the account's groupid or through user_roles; both count as the
// caller's own.
constexpr std::string_view kSelectOwnRoles =
    "SELECT groupid FROM vorn_common.think_admin WHERE id=$1 AND org_num=$2 AND groupid IS NOT NULL\n"
    "UNION SELECT role_id FROM ruvodev_native.user_roles WHERE user_id=$1 AND org_num=$2";

// A role of another organisation, a role with a default_code or one of level 2 is not found, and
// is refused just like a missing one. The lock names g because PostgreSQL does not allow FOR
// UPDATE on the optional side of a LEFT JOIN. xmin changes with each update of the row and so
// serves as its version.
constexpr std::string_view kLockRole = R"sql(
SELECT g.status, coalesce(g.rules,'') AS rules, g.view_permissions AS level, coalesce(g.depart_manager,'') AS departments,
       coalesce(g.audit_auth,0)=1 AS ruvodev_review, coalesce(g.check_auth,0)=1 AS ruvodev_view,
       coalesce(rp.readonly,false), coalesce(rp.executive_auditor,false), coalesce(rp.hq_admin_viewer,false),
       g.xmin::text AS version
FROM vorn_common.think_auth_group g
LEFT JOIN ruvodev_native.role_profiles rp ON rp.role_id=g.id AND rp.org_num=g.org_num
WHERE g.id=$1 AND g.org_num=$2 AND coalesce(g.default_code,0)=0 AND g.view_permissions IN (0,1)
FOR UPDATE OF g
)sql";

constexpr std::string_view kDeleteHoldersSessions = R"sql(
DELETE FROM ruvodev_native.sessions WHERE uid IN (
    SELECT id FROM vorn_common.think_admin WHERE org_num=$1 AND groupid=$2
    UNION SELECT user_id FROM ruvodev_native.user_roles WHERE org_num=$1 AND role_id=$2)
)sql";

// Every non-empty piece of a stored rule list must be a rule the caller holds; a piece that is not a
// number cannot be vouched for, so such a role is refused too.
bool grants_only(std::string_view rules, const std::set<std::int32_t>& held) {
    // With rules 1 and 31 held, "1, ,31" passes and "1,40" or "1,x" fails; an empty list passes.
    while (true) {
        auto comma = rules.find(',');
        std::string_view piece = text::trim(rules.substr(0, comma));
        if (!piece.empty()) {
            std::int32_t id = 0;
            std::string err;
            if (!http::text_parse::parse_integer(piece, id, err) || !held.contains(id)) return false;
        }
        if (comma == std::string_view::npos) return true;
        rules.remove_prefix(comma + 1);
    }
}

}  // namespace

Result<RoleAdminAuthority> load_role_admin_authority(db::Tx& tx, const auth::ResolvedIdentity& who) {
    // Must precede the reads below, so that a role change that held the lock before is visible to
    // them.
    TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::roles(who.org_num)));
    TRY(auto effective, tx.query_opt<std::int32_t, std::vector<std::string>>(kSelectEffectiveAuth, who.user_id,
                                                                             who.org_num));
    if (!effective || std::get<0>(*effective) != 2) return std::unexpected(auth::kNoPermission);
    RoleAdminAuthority authority;
    for (const auto& text : std::get<1>(*effective)) {
        std::int32_t id = 0;
        std::string err;
        // A rule that is not a number is left out, which can only make the checks stricter.
        if (http::text_parse::parse_integer(text, id, err)) authority.rules.insert(id);
    }
    if (!authority.rules.contains(auth::kRuleRoles)) return std::unexpected(auth::kNoPermission);
    TRY(auto own, tx.query<std::int32_t>(kSelectOwnRoles, who.user_id, who.org_num));
    authority.own_roles.insert(own.begin(), own.end());
    return authority;
}

Result<RoleSnapshot> lock_editable_role(db::Tx& tx, const auth::ResolvedIdentity& who, std::int32_t role_id,
                                        const std::optional<std::string>& version, const RoleAdminAuthority& authority) {
    // Nobody changes a role they hold themselves.
    if (authority.own_roles.contains(role_id)) return std::unexpected(auth::kNoPermission);
    TRY(auto row, tx.query_opt<std::optional<std::int32_t>, std::string, std::int32_t, std::string, bool, bool, bool, bool,
                               bool, std::string>(kLockRole, role_id, who.org_num));
    if (!row) return std::unexpected(auth::kNoPermission);
    auto& [status, rules, level, departments, review, view, readonly, executive_auditor, hq_admin_viewer, row_version] =
        *row;
    // A role with the review flag may be changed only by a caller who has audit.
    if (review && !who.audit) return std::unexpected(auth::kNoPermission);
    if (!grants_only(rules, authority.rules)) return std::unexpected(auth::kNoPermission);
    // A missing version is refused like an outdated one. The comparison runs with the row locked,
    // so the version cannot change afterwards until the transaction ends.
    if (!version || *version != row_version) return std::unexpected(kRoleOutdated);
    return RoleSnapshot{status,   std::move(rules),  level,
                        std::move(departments), review, view,
                        readonly, executive_auditor, hq_admin_viewer,
                        std::move(row_version)};
}

Result<void> purge_role_sessions(db::Tx& tx, std::int32_t org_num, std::int32_t role_id) {
    TRY_DO(tx.exec(kDeleteHoldersSessions, org_num, role_id));
    return {};
}

}  // namespace tessaro::roles
