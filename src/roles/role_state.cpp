/*
 * Switches roles on and off and deletes them. The route decodes the action word and version, and
 * set_role_state opens the transaction, reads the caller's authority, locks the role, and hands
 * over to delete_role or switch_role. Those two run their refusal queries before they write
 * anything and leave the audit row and the commit to set_role_state, so an error from either ends
 * the request with nothing committed.
 */
#include "roles/role_state.hpp"

#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "records/audit_writer.hpp"
#include "roles/administrators.hpp"
#include "roles/role_guard.hpp"

namespace tessaro::roles {

namespace {

constexpr ApiError kStateChanged{409, "角色状态已变化，请刷新后核对"};
constexpr ApiError kRoleHasMembers{409, "该角色仍有关联账号，请先调整成员角色"};
constexpr ApiError kRoleInUse{409, "该角色仍被设为新成员默认角色或存在待激活邀请，请先调整配置"};
constexpr ApiError kLastAdministrator{409, "停用该角色将导致组织失去最后一位可用系统管理员，已拦截"};

// Every account row counts, deleted and disabled ones too.
constexpr std::string_view kRoleHasMembersQuery =
    "SELECT EXISTS(SELECT 1 FROM vorn_common.think_admin WHERE groupid=$1 AND org_num=$2)\n"
    "    OR EXISTS(SELECT 1 FROM vorn_common.think_admin2 WHERE groupid=$1 AND org_num=$2)\n"
    "    OR EXISTS(SELECT 1 FROM ruvodev_native.user_roles WHERE role_id=$1 AND org_num=$2)";

// The role is the default of new members, or an open invitation with uses left names it.
constexpr std::string_view kRoleInUseQuery =
    "SELECT EXISTS(SELECT 1 FROM vorn_common.think_config WHERE org_num=$2 AND name='default_group'\n"
    "              AND btrim(coalesce(value,''))=($1::int)::text)\n"
    "    OR EXISTS(SELECT 1 FROM ruvodev_native.org_invitations WHERE org_num=$2 AND role_id=$1::int\n"
    "              AND status='pending' AND used_count<max_uses AND (expires_at IS NULL OR expires_at>now()))";

// Usable administrators outside the role: live, switched-on accounts whose enabled primary role has
// level 2 and is not read-only. Extra roles do not count.
constexpr std::string_view kCountOtherAdministrators = R"sql(
SELECT count(DISTINCT a.id) FROM vorn_common.think_admin a
JOIN vorn_common.think_auth_group g ON g.id=a.groupid AND g.org_num=a.org_num
LEFT JOIN ruvodev_native.role_profiles rp ON rp.role_id=g.id AND rp.org_num=g.org_num
WHERE a.org_num=$1 AND a.is_delete=0 AND a.status=1 AND a.disable=1
  AND g.status=1 AND g.id<>$2 AND coalesce(g.view_permissions,0)=2 AND coalesce(rp.readonly,false)=false
)sql";

constexpr std::string_view kDeleteProfile = "DELETE FROM ruvodev_native.role_profiles WHERE role_id=$1 AND org_num=$2";
constexpr std::string_view kDeleteRole = "DELETE FROM vorn_common.think_auth_group WHERE id=$1 AND org_num=$2";
constexpr std::string_view kUpdateStatus =
    "UPDATE vorn_common.think_auth_group SET status=$1,update_time=extract(epoch from now())::int WHERE id=$2 AND "
    "org_num=$3";

// Binds the role id as $1 and the organisation as $2, so a test query passed in must number its
// parameters that way and return a single boolean.
Result<void> refuse_if(db::Tx& tx, std::string_view test, std::int32_t role_id, std::int32_t org_num, ApiError refusal) {
    TRY(auto yes, tx.query_one<bool>(test, role_id, org_num));
    if (yes) return std::unexpected(refusal);
    return {};
}

// When both refusals apply, linked accounts are reported first. No sessions are ended here, unlike
// in switch_role, because a role that an account still refers to does not get past the first test.
Result<void> delete_role(db::Tx& tx, std::int32_t org_num, std::int32_t role_id) {
    TRY_DO(refuse_if(tx, kRoleHasMembersQuery, role_id, org_num, kRoleHasMembers));
    TRY_DO(refuse_if(tx, kRoleInUseQuery, role_id, org_num, kRoleInUse));
    TRY_DO(tx.exec(kDeleteProfile, role_id, org_num));
    TRY_DO(tx.exec(kDeleteRole, role_id, org_num));
    return {};
}

Result<void> switch_role(db::Tx& tx, std::int32_t org_num, std::int32_t role_id, const RoleSnapshot& role, bool enable) {
    // Any status other than 1, NULL included, counts as disabled: such a role can be enabled,
    // while disabling it answers kStateChanged.
    bool enabled = role.status == 1;
    if (enabled == enable) return std::unexpected(kStateChanged);
    if (!enable) {
        // Asked only when disabling; enabling goes straight to the update.
        TRY_DO(refuse_if(tx, kRoleInUseQuery, role_id, org_num, kRoleInUse));
        // Counted under the organisation's administrator lock, so that a concurrent change that
        // removes another administrator is either already visible here or waits for this one.
        TRY_DO(lock_org_administrators(tx, org_num));
        // The parameters are the other way round from the refuse_if queries: organisation first,
        // then role. One usable administrator outside the role is enough, and zero refuses
        // whatever level the role itself has.
        TRY(auto others, tx.query_one<std::int64_t>(kCountOtherAdministrators, org_num, role_id));
        if (others == 0) return std::unexpected(kLastAdministrator);
    }
    TRY_DO(tx.exec(kUpdateStatus, static_cast<std::int16_t>(enable ? 1 : 0), role_id, org_num));
    // The purge result is the function's result, so if it fails the caller stops before the audit
    // row and the commit, and the new status is not kept.
    return purge_role_sessions(tx, org_num, role_id);
}

}  // namespace

// Matching is exact and case-sensitive, so "Enable" is refused. On failure err holds the message
// and out keeps its earlier kind.
bool RoleStateAction::decode_json(const Json& j, RoleStateAction& out, json_decode::DecodeError& err) {
    if (!j.is_string()) {
        err.message = "invalid type: " + json_decode::describe(j) + ", expected variant identifier";
        return false;
    }
    // get_ref throws for a value that is not a string, so the type check above has to come first.
    const auto& word = j.get_ref<const std::string&>();
    if (word == "enable") out.kind = Kind::Enable;
    else if (word == "disable") out.kind = Kind::Disable;
    else if (word == "delete") out.kind = Kind::Delete;
    else {
        err.message = "unknown variant `" + word + "`, expected one of `enable`, `disable`, `delete`";
        return false;
    }
    return true;
}

Result<std::int32_t> set_role_state(const db::DbPool& pool, const auth::ResolvedIdentity& who, std::int32_t role_id,
                                    const RoleStateInput& change) {
    // A quick refusal from the session's data before a transaction is opened; the authority read
    // from the database below still decides.
    if (who.scope != 2 || !who.has_rule(auth::kRuleRoles)) return std::unexpected(auth::kNoPermission);
    TRY(auto tx, pool.begin());
    TRY(auto authority, load_role_admin_authority(tx, who));
    // Must follow the authority load, which takes the Roles lock first and supplies the rules and
    // own roles this call checks against. The snapshot it returns gives switch_role the status to
    // compare with.
    TRY(auto role, lock_editable_role(tx, who, role_id, change.version, authority));
    std::string_view action = "roles.delete";
    if (change.action.kind == RoleStateAction::Kind::Delete) {
        TRY_DO(delete_role(tx, who.org_num, role_id));
    } else {
        bool enable = change.action.kind == RoleStateAction::Kind::Enable;
        TRY_DO(switch_role(tx, who.org_num, role_id, role, enable));
        action = enable ? "roles.enable" : "roles.disable";
    }
    // The audit row takes the role id as a plain number, so it can still be written after
    // delete_role has removed the role's row.
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, action, role_id));
    TRY_DO(tx.commit());
    return role_id;
}

// Only resolves the session user; the permission check is made in set_role_state, after the path
// id and body have been read.
Result<http::Response> set_role_state_route(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto role_id, http::path_param<std::int32_t>(req, "id"));
    TRY(auto change, http::read_json<RoleStateInput>(req));
    TRY(auto id, set_role_state(pool, who, role_id, change));
    return json_response(Json{{"id", id}});
}

}  // namespace tessaro::roles
