/*
 * Deletes or moves a batch of accounts, each batch in one transaction. Both handlers sort the ids
 * first, because the duplicate test, the check on the smallest id and the lock order rest on it.
 * Deletion is all or nothing and takes the organisation's administrator lock before the account
 * locks; then come the removal guard, the soft delete, sign-out, face data and audit. A transfer
 * instead reports the rows its update returned, which can be fewer than the ids sent.
 */
#include "users/removal.hpp"

#include <algorithm>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "lcd_face/face_store.hpp"
#include "records/audit_writer.hpp"
#include "roles/administrators.hpp"
#include "users/account_guards.hpp"
#include "users/account_sessions.hpp"

namespace tessaro::users {

namespace {

struct DeleteTarget {
    std::int32_t id = 0;
    TESSARO_FIELDS(DeleteTarget, id)
};

struct BatchTransfer {
    std::vector<std::int32_t> ids;
    std::int32_t department = 0;
    TESSARO_FIELDS(BatchTransfer, ids, department)
};

constexpr ApiError kBadRequest{400, "请求参数无效"};
constexpr std::size_t kMaxTransfer = 200;

// Live, ordinary accounts of the organisation; built-in accounts are never deleted.
constexpr std::string_view kLockDeletable = R"sql(
SELECT id::int FROM vorn_common.think_admin
 WHERE id = ANY($1::int[]) AND org_num = $2 AND is_delete = 0 AND coalesce(default_code, 0) = 0
 ORDER BY id
   FOR UPDATE)sql";

// Needs no test for live or built-in accounts, since delete_users has already locked exactly these
// ids through kLockDeletable.
constexpr std::string_view kSoftDelete = R"sql(
UPDATE vorn_common.think_admin SET is_delete = 1, last_time = extract(epoch FROM now())::int
 WHERE id = ANY($1::int[]) AND org_num = $2)sql";

constexpr std::string_view kMove = R"sql(
UPDATE vorn_common.think_admin SET department_id = $3, last_time = extract(epoch FROM now())::int
 WHERE org_num = $1 AND id = ANY($2::int[]) AND is_delete = 0
RETURNING id::int)sql";

}  // namespace

Result<http::Response> delete_users(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, auth::session_user_extractor(req, pool));
    TRY(auto targets, http::read_json<std::vector<DeleteTarget>>(req));
    TRY_DO(require_user_management_rule(identity));
    std::vector<std::int32_t> ids;
    for (const auto& t : targets) ids.push_back(t.id);
    std::sort(ids.begin(), ids.end());
    // Equal ids are neighbours only after the sort: 7, 3, 7 becomes 3, 7, 7 and is refused.
    if (ids.empty() || has_adjacent_duplicates(ids)) return std::unexpected(kCheckInput);
    // Account 1 is the installation's system account.
    if (ids.front() < 2 || std::binary_search(ids.begin(), ids.end(), identity.user_id))
        return std::unexpected(auth::kNoPermission);

    TRY(auto tx, pool.begin());
    // Before any row lock, as every change that may leave the organisation without an administrator does.
    TRY_DO(roles::lock_org_administrators(tx, identity.org_num));
    for (auto id : ids) {
        TRY_DO(lock_managed_user(tx, identity, id));
    }
    TRY(auto locked, tx.query<std::int32_t>(kLockDeletable, ids, identity.org_num));
    // Both lists ascend without repeats, so they are equal only if every id was deletable. With 3,
    // 7, 9 sent and 7 built in, 3, 9 comes back and the whole batch is refused.
    if (locked != ids) return std::unexpected(auth::kNoPermission);
    TRY_DO(guard_user_removal(tx, identity.org_num, ids, true));
    TRY_DO(tx.exec(kSoftDelete, ids, identity.org_num));
    TRY_DO(sign_out_accounts(tx, ids));
    TRY_DO(lcd_face::delete_face_profile(tx, identity.org_num, ids));
    for (auto id : ids) {
        TRY_DO(records::write_audit(tx, identity.org_num, identity.user_id, "users.delete", id));
    }
    TRY_DO(tx.commit());
    return json_response(Json{{"count", ids.size()}});
}

Result<http::Response> transfer_users(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, auth::session_user_extractor(req, pool));
    TRY(auto body, http::read_json<BatchTransfer>(req));
    TRY_DO(require_user_management_rule(identity));
    std::vector<std::int32_t> ids = std::move(body.ids);
    if (ids.empty()) return std::unexpected(kBadRequest);
    std::sort(ids.begin(), ids.end());
    if (ids.front() < 1 || has_adjacent_duplicates(ids)) return std::unexpected(kBadRequest);
    if (ids.size() > kMaxTransfer) return std::unexpected(kCheckInput);

    TRY(auto tx, pool.begin());
    // One destination serves the whole batch, so it is checked once, before the accounts are
    // locked.
    TRY_DO(require_active_department(tx, identity, body.department));
    for (auto id : ids) {
        TRY_DO(lock_managed_user(tx, identity, id));
    }
    // Accounts already in the department match as well, so they count as moved and get an audit
    // row. RETURNING promises no order, hence the sort that follows.
    TRY(auto moved, tx.query<std::int32_t>(kMove, identity.org_num, ids, body.department));
    // Only the accounts that were moved get a row: ids of missing or deleted accounts changed nothing.
    std::sort(moved.begin(), moved.end());
    for (auto id : moved) {
        TRY_DO(records::write_audit(tx, identity.org_num, identity.user_id, "users.transfer", id));
    }
    TRY_DO(tx.commit());
    return json_response(Json{{"transferred", moved.size()}});
}

}  // namespace tessaro::users
