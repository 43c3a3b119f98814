/*
 * Removes several departments in one transaction. The request list is sorted and checked for
 * duplicates, the rows are locked and their versions compared, and then four queries look for
 * remaining references, each with its own refusal. Only after these does it move the soft-deleted
 * accounts, delete the rows, write an audit entry per department and commit. Every refusal returns
 * before the commit, so no part of the set is removed alone.
 */
#include "departments/department_delete.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "core/auth/permissions.hpp"
#include "core/db/locks.hpp"
#include "core/http/readers.hpp"
#include "records/audit_writer.hpp"

namespace tessaro::departments {

namespace {

// version is compared with the row's xmin, which PostgreSQL changes whenever the row is updated.
struct DeleteTarget {
    std::int32_t id = 0;
    std::string version;
    TESSARO_FIELDS(DeleteTarget, id, version)
};

constexpr ApiError kNotDeletable{409, "部门不存在或不可删除，请刷新后核对"};
constexpr ApiError kStale{409, "部门已更新，请刷新后核对"};
constexpr ApiError kHasChildren{409, "仍有下级部门，请先调整上级关系或一并选择"};
constexpr ApiError kHasAccounts{409, "部门仍有关联账号，请先调整成员归属"};
constexpr ApiError kHasLinks{409, "部门仍有关联第三方同步成员记录"};
constexpr ApiError kInUse{409, "该部门仍被设为新成员默认部门或存在待激活邀请，请先调整配置"};

// Ids that are missing, protected or of another organisation simply yield no row, which the caller
// notices by the count. The order by id matches the sorted request and keeps the locking order
// fixed.
constexpr std::string_view kLockTargets = R"sql(
SELECT id::int, xmin::text
  FROM vorn_common.think_department
 WHERE org_num = $1 AND id = ANY($2::int[])
   AND id > 0 AND coalesce(system_code, 0) <> -1 AND coalesce(default_code, 0) = 0
 ORDER BY id
   FOR UPDATE)sql";

// A child that is itself selected does not count. If 7 lies under 5, deleting 5 alone is refused,
// while 5 and 7 together pass.
constexpr std::string_view kChildrenOutside = R"sql(
SELECT EXISTS (SELECT 1 FROM vorn_common.think_department
                WHERE org_num = $1 AND pid = ANY($2::int[]) AND NOT (id = ANY($2::int[]))))sql";

// Live accounts of the organisation, disabled ones included, and the organisation's rows of the
// older second account table.
constexpr std::string_view kAccountsInside = R"sql(
SELECT EXISTS (SELECT 1 FROM vorn_common.think_admin
                WHERE org_num = $1 AND is_delete = 0 AND department_id = ANY($2::int[]))
    OR EXISTS (SELECT 1 FROM vorn_common.think_admin2
                WHERE org_num = $1 AND department_id = ANY($2::int[])))sql";

constexpr std::string_view kLinkedRecords = R"sql(
SELECT EXISTS (SELECT 1 FROM ruvodev_dingding.think_entry WHERE org_num = $1 AND department_id = ANY($2::int[]))
    OR EXISTS (SELECT 1 FROM vorn_common.think_wecom_member_department
                WHERE org_num = $1 AND department_id = ANY($2::int[])))sql";

// The setting is stored as text, so it is trimmed and compared with the ids as text: ' 12 '
// matches "12". An invitation counts only while it is pending, has uses left and has not expired;
// a null expiry never does.
constexpr std::string_view kDefaultOrInvited = R"sql(
SELECT EXISTS (SELECT 1 FROM vorn_common.think_config
                WHERE org_num = $1 AND name = 'default_department' AND trim(coalesce(value, '')) = ANY($3::text[]))
    OR EXISTS (SELECT 1 FROM ruvodev_native.org_invitations
                WHERE org_num = $1 AND department_id = ANY($2::int[]) AND status = 'pending'
                  AND used_count < max_uses AND (expires_at IS NULL OR expires_at > now())))sql";

// The built-in default department first, then the highest in the tree, then the lowest id.
constexpr std::string_view kFallback = R"sql(
SELECT id::int FROM vorn_common.think_department
 WHERE org_num = $1 AND id > 0 AND NOT (id = ANY($2::int[]))
 ORDER BY coalesce(default_code, 0) DESC, pid ASC, id ASC
 LIMIT 1)sql";

// Touches just the accounts that the live-account check passed over, so they do not keep the id of
// a removed department.
constexpr std::string_view kMoveDeletedAccounts = R"sql(
UPDATE vorn_common.think_admin SET department_id = $3
 WHERE org_num = $1 AND department_id = ANY($2::int[]) AND is_delete <> 0)sql";

// Does not repeat the conditions on protected departments; it relies on kLockTargets having
// matched and locked every id.
constexpr std::string_view kDelete =
    "DELETE FROM vorn_common.think_department WHERE org_num = $1 AND id = ANY($2::int[])";

}  // namespace

Result<http::Response> delete_departments(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, auth::require_department_admin_permission(req, pool));
    TRY(auto targets, http::read_json<std::vector<DeleteTarget>>(req));
    // The order serves both the duplicate test below, which compares neighbours, and the later
    // pairing with the locked rows.
    std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::vector<std::int32_t> ids;
    std::vector<std::string> id_texts;
    for (const auto& t : targets) {
        // A request for 4, 9, 4 becomes 4, 4, 9 and is refused at the second 4.
        if (!ids.empty() && ids.back() == t.id) return std::unexpected(kCheckInput);
        ids.push_back(t.id);
        id_texts.push_back(std::to_string(t.id));
    }
    if (ids.empty()) return std::unexpected(kCheckInput);
    const std::int32_t org = identity.org_num;

    TRY(auto tx, pool.begin());
    // Saving a department takes the same lock scope. It is acquired before any row is read, so
    // that a new sub-department cannot slip in between the checks and the deletion.
    TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::department(org)));
    TRY(auto rows, (tx.query<std::int32_t, std::string>(kLockTargets, org, ids)));
    // With the counts equal and both lists ordered by id, rows[i] belongs to targets[i], which the
    // version loop depends on.
    if (rows.size() < targets.size()) return std::unexpected(kNotDeletable);
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i].version != std::get<1>(rows[i])) return std::unexpected(kStale);

    TRY(bool children, tx.query_one<bool>(kChildrenOutside, org, ids));
    if (children) return std::unexpected(kHasChildren);
    TRY(bool accounts, tx.query_one<bool>(kAccountsInside, org, ids));
    if (accounts) return std::unexpected(kHasAccounts);
    TRY(bool linked, tx.query_one<bool>(kLinkedRecords, org, ids));
    if (linked) return std::unexpected(kHasLinks);
    TRY(bool in_use, tx.query_one<bool>(kDefaultOrInvited, org, ids, id_texts));
    if (in_use) return std::unexpected(kInUse);

    TRY(auto fallback, tx.query_opt<std::int32_t>(kFallback, org, ids));
    // When the organisation has no other department there is no fallback, and the soft-deleted
    // accounts keep their old department id.
    if (fallback) {
        TRY_DO(tx.exec(kMoveDeletedAccounts, org, ids, *fallback));
    }
    TRY_DO(tx.exec(kDelete, org, ids));
    // Written in the same transaction, so the entries exist only if the deletion is committed.
    for (auto id : ids) {
        TRY_DO(records::write_audit(tx, org, identity.user_id, "departments.delete", id));
    }
    TRY_DO(tx.commit());
    return json_response(Json{{"count", ids.size()}});
}

}  // namespace tessaro::departments
