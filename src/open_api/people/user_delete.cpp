/*
 * Soft-deletes one employee: the account row stays, and the update changes its is_delete and
 * last_time. The reference is resolved and the fixed refusals are made before a transaction opens.
 * The locks, the removal guard, the update, the session and face cleanup and the audit entry then
 * share one transaction, so they take effect together at the commit.
 */
#include "lcd_face/face_store.hpp"
#include "open_api/acting_user.hpp"
#include "open_api/people/people_rules.hpp"
#include "open_api/people/user_routes.hpp"
#include "open_api/reference_resolvers.hpp"
#include "records/audit_writer.hpp"
#include "roles/administrators.hpp"
#include "users/account_guards.hpp"
#include "users/account_sessions.hpp"

namespace tessaro::open_api::people {

namespace {

// Live, ordinary accounts: built-in accounts are never deleted.
constexpr std::string_view kLockDeletable = R"sql(
SELECT id::int FROM vorn_common.think_admin
 WHERE id = $1 AND org_num = $2 AND is_delete = 0 AND coalesce(default_code, 0) = 0
   FOR UPDATE)sql";

constexpr std::string_view kSoftDelete = R"sql(
UPDATE vorn_common.think_admin SET is_delete = 1, last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2)sql";

}  // namespace

OpenResult<OpenAnswer> delete_open_user_body(const OpenCall& call, std::string ref) {
    auth::ResolvedIdentity identity = acting_identity(call);
    // Checked before the reference is resolved, so a caller without the right gets the same
    // refusal whether or not the employee exists.
    TRY_DO(check_user_manager(identity));
    const std::int32_t org = call.key.org_num;
    const db::DbPool& pool = call.key.pool;
    TRY(std::int32_t id, resolve_user_ref(pool, org, UserRef{.text = ref}));
    // Account 1 is the installation's system account.
    if (id < 2 || id == identity.user_id)
        return std::unexpected(open_failure(403, "FORBIDDEN", "不允许删除系统内置账号或当前操作账号"));

    auto tx = pool.begin();
    if (!tx) return std::unexpected(open_failure(500, "DB_ERROR", "开启事务失败"));
    // Before any row lock, as every change that may leave the organisation without an administrator.
    TRY_DO(open_user_result(roles::lock_org_administrators(*tx, org), "CONFLICT"));
    TRY_DO(open_user_result(users::lock_managed_user(*tx, identity, id)));
    // The id was resolved outside the transaction, so the row is read again under FOR UPDATE. An
    // account deleted in the meantime, or one with a non-zero default_code, returns no row and
    // answers 404.
    auto locked = tx->query_opt<std::int32_t>(kLockDeletable, id, org);
    if (!locked) return std::unexpected(open_failure(500, "DB_ERROR", "查询员工失败"));
    if (!*locked) return std::unexpected(open_failure(404, "USER_NOT_FOUND", "未在本组织找到可删除的指定员工"));
    TRY_DO(open_user_result(users::guard_user_removal(*tx, org, {id}, true), "CONFLICT"));
    // kSoftDelete needs no is_delete condition of its own: the row lock taken above keeps the
    // account live until this point.
    if (!tx->exec(kSoftDelete, id, org)) return std::unexpected(open_failure(500, "DB_ERROR", "删除员工失败"));
    TRY_DO(step(users::sign_out_accounts(*tx, {id}), "清理登录会话失败"));
    TRY_DO(step(lcd_face::delete_face_profile(*tx, org, {id}), "清理员工人脸底库失败"));
    TRY_DO(step(records::write_audit(*tx, org, identity.user_id, "users.delete", id), "写入审计日志失败"));
    if (!tx->commit()) return std::unexpected(open_failure(500, "DB_ERROR", "提交删除员工失败"));
    return OpenAnswer{200, Json{{"deleted", true}, {"id", id}, {"ok", true}}};
}

}  // namespace tessaro::open_api::people
