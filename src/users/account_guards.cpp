/*
 * Decides whether an account change may go ahead, mostly by SQL that tests and locks in one
 * statement, so that what was checked still holds when the caller writes. A console creation
 * passes the rule test, then the department, then the role; guard_user_removal covers switching
 * off and deleting. Scope 1 is confined to the managed departments of the identity, while scope 2
 * skips that limit. The functions keep no state of their own and share only the caller's
 * transaction.
 */
#include "users/account_guards.hpp"

#include <algorithm>

#include "core/auth/permissions.hpp"
#include "core/text.hpp"
#include "roles/administrators.hpp"
#include "users/assignable_roles.hpp"

namespace tessaro::users {

namespace {

constexpr ApiError kApiKeyActor{
    409, "所选账号正被启用中的开放接口 API Key 绑定为默认代理账号，请先停用或吊销对应 API Key"};
constexpr ApiError kLastAdministrator{409, "操作将导致组织失去最后一位可用系统管理员，已拦截"};
constexpr ApiError kHasAttendance{
    409, "所选账号已产生考勤记录或假勤审批单，请改用「停用账号」以保留历史考勤与核算数据"};

// FOR SHARE lets several account changes hold the same department at once, while an update of its
// row waits for them to end.
constexpr std::string_view kLockActiveDepartment = R"sql(
SELECT id FROM vorn_common.think_department
 WHERE id = $2 AND id > 0 AND org_num = $1 AND status = 1
   FOR SHARE)sql";

// A department manager reaches only ordinary members: not built-in, in an active managed department,
// with a primary role of no level or review flag and no privileged extra role.
constexpr std::string_view kLockManagedUser = R"sql(
SELECT a.id
  FROM vorn_common.think_admin a
  JOIN vorn_common.think_department d ON d.org_num = a.org_num AND d.id = a.department_id
  JOIN vorn_common.think_auth_group g ON g.org_num = a.org_num AND g.id = a.groupid
 WHERE a.org_num = $1 AND a.id = $2 AND a.id <> $3 AND a.is_delete = 0
   AND d.id = ANY($4::int[]) AND d.status = 1
   AND coalesce(a.default_code, 0) = 0
   AND coalesce(g.view_permissions, 0) = 0 AND coalesce(g.audit_auth, 0) = 0 AND coalesce(g.check_auth, 0) = 0
   AND NOT ruvodev_native.has_privileged_extra_role(a.id, a.org_num)
   FOR UPDATE OF a FOR SHARE OF d, g)sql";

// The condition is appended as text, so the shared query must end inside an open WHERE clause,
// call the role table g and leave $3 free for the role id.
const std::string kCheckAssignableRole =
    std::string(kAssignableRolesQuery) + " AND g.status=1 AND g.id=$3 FOR SHARE OF g";

// A key without an expiry time counts for as long as it is enabled; an expired one no longer
// blocks.
constexpr std::string_view kApiKeyActs = R"sql(
SELECT EXISTS (
    SELECT 1 FROM ruvodev_native.api_keys
     WHERE org_num = $1 AND enabled AND actor_user_id = ANY($2::int[])
       AND (expires_at IS NULL OR expires_at > now())))sql";

// Usable administrators through their primary role alone; a read-only role does not count.
constexpr std::string_view kCountOtherAdministrators = R"sql(
SELECT count(DISTINCT a.id)
  FROM vorn_common.think_admin a
  JOIN vorn_common.think_auth_group g ON g.id = a.groupid AND g.org_num = a.org_num
  LEFT JOIN ruvodev_native.role_profiles rp ON rp.role_id = g.id AND rp.org_num = g.org_num
 WHERE a.org_num = $1 AND NOT (a.id = ANY($2::int[]))
   AND a.is_delete = 0 AND a.status = 1 AND a.disable = 1
   AND g.status = 1 AND coalesce(g.view_permissions, 0) = 2 AND NOT coalesce(rp.readonly, false))sql";

// Requests block only while pending or approved; punches, daily records and away events block
// whatever their state.
constexpr std::string_view kHasAttendanceData = R"sql(
SELECT EXISTS (SELECT 1 FROM attendance_native.punches WHERE org_num = $1 AND user_id = ANY($2::int[]))
    OR EXISTS (SELECT 1 FROM attendance_native.daily_records WHERE org_num = $1 AND user_id = ANY($2::int[]))
    OR EXISTS (SELECT 1 FROM attendance_native.requests
                WHERE org_num = $1 AND user_id = ANY($2::int[]) AND status IN ('pending', 'approved'))
    OR EXISTS (SELECT 1 FROM attendance_native.away_events WHERE org_num = $1 AND user_id = ANY($2::int[])))sql";

}  // namespace

Result<void> require_user_management_rule(const ResolvedIdentity& identity) {
    if (!identity.has_rule(auth::kRuleUserManagement) || (identity.scope != 1 && identity.scope != 2))
        return std::unexpected(auth::kNoPermission);
    return {};
}

Result<void> lock_active_department(db::Executor& tx, std::int32_t org_num, std::int32_t department_id) {
    // A department that is missing, inactive or in another organisation gives no row, and all
    // three get the same answer.
    TRY(auto row, tx.query_opt<std::int32_t>(kLockActiveDepartment, org_num, department_id));
    if (!row) return std::unexpected(kInactiveDepartment);
    return {};
}

Result<void> require_active_department(db::Executor& tx, const ResolvedIdentity& identity, std::int32_t department_id) {
    // Only scope 1 is held to the managed list, so require_user_management_rule, which admits just
    // scopes 1 and 2, has to run before this.
    if (identity.scope == 1) {
        const auto& managed = identity.managed_departments;
        if (std::find(managed.begin(), managed.end(), department_id) == managed.end())
            return std::unexpected(auth::kNoPermission);
    }
    return lock_active_department(tx, identity.org_num, department_id);
}

Result<void> lock_managed_user(db::Executor& tx, const ResolvedIdentity& identity, std::int32_t user_id) {
    if (identity.scope == 2) return {};
    TRY(auto row, tx.query_opt<std::int32_t>(kLockManagedUser, identity.org_num, user_id, identity.user_id,
                                             identity.managed_departments));
    // Every unmet condition of the query ends here with the same answer, so the caller does not
    // learn which one failed. An empty list of managed departments matches no one.
    if (!row) return std::unexpected(auth::kNoPermission);
    return {};
}

Result<void> check_assignable_role(db::Executor& tx, const ResolvedIdentity& identity, std::int32_t role_id) {
    // The shared query fixes the argument order: user first, then organisation, the reverse of the
    // other statements here.
    TRY(auto rows, tx.query<std::int32_t>(kCheckAssignableRole, identity.user_id, identity.org_num, role_id));
    if (rows.empty()) return std::unexpected(kRoleNotAssignable);
    return {};
}

Result<void> guard_user_removal(db::Executor& tx, std::int32_t org_num, const std::vector<std::int32_t>& user_ids,
                                bool delete_mode) {
    TRY(bool key_acts, tx.query_one<bool>(kApiKeyActs, org_num, user_ids));
    if (key_acts) return std::unexpected(kApiKeyActor);
    // The count reads accounts that this transaction has not locked: without the organisation's
    // administrator lock two switch-offs of different administrators could each see the other still
    // usable and both pass. Callers take it before their row locks; here it returns at once then.
    TRY_DO(roles::lock_org_administrators(tx, org_num));
    TRY(std::int64_t administrators, tx.query_one<std::int64_t>(kCountOtherAdministrators, org_num, user_ids));
    // The count leaves out the given accounts as a group: with usable administrators 1, 2 and 3,
    // removing 1 and 2 leaves a count of 1 and passes, while removing all three gives 0 and is
    // refused.
    if (administrators == 0) return std::unexpected(kLastAdministrator);
    // Switching off keeps the account's row and its history, so attendance data matters only for
    // deletion.
    if (delete_mode) {
        TRY(bool has_data, tx.query_one<bool>(kHasAttendanceData, org_num, user_ids));
        if (has_data) return std::unexpected(kHasAttendance);
    }
    return {};
}

std::optional<std::string> trim_optional_text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return text::trimmed(*value);
}

bool has_dotted_email_domain(std::string_view value) {
    auto at = value.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    // The domain is all that follows the first at sign: "b.c" passes, while "b" and "b." do not.
    // This tests the shape only, not whether the address is valid.
    std::string_view domain = value.substr(at + 1);
    return domain.find('.') != std::string_view::npos && !domain.ends_with('.');
}

bool has_adjacent_duplicates(const std::vector<std::int32_t>& sorted_ids) {
    // Only neighbours are compared, so the list must be sorted first: 3, 3, 5 gives true but 3, 5,
    // 3 gives false. An empty list gives false.
    return std::adjacent_find(sorted_ids.begin(), sorted_ids.end()) != sorted_ids.end();
}

}  // namespace tessaro::users
