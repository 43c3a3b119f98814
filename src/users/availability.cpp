/*
 * Switches an account on or off and gives it a new initial password, each inside one transaction.
 * Both handlers read the session, the path id and the body, pass require_account_permission, and
 * then lock the account through lock_managed_user before changing it. The change, the removal of
 * sessions and the audit row share that transaction, so they take effect together at the commit. A
 * password reset also compares the account's roles with those the actor could hand out.
 */
#include "users/availability.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "lcd_face/face_store.hpp"
#include "records/audit_writer.hpp"
#include "roles/administrators.hpp"
#include "users/account_creation.hpp"
#include "users/account_guards.hpp"
#include "users/account_sessions.hpp"
#include "users/assignable_roles.hpp"

namespace tessaro::users {

namespace {

struct Availability {
    bool enabled = false;
    TESSARO_FIELDS(Availability, enabled)
};

struct ResetPassword {
    std::string password;
    TESSARO_FIELDS(ResetPassword, password)
};

constexpr ApiError kStateChanged{409, "账号状态已变化或不可操作，请刷新后核对"};

// Asking for the state the account already has changes no row and is refused like a stale request.
constexpr std::string_view kSetAvailability = R"sql(
UPDATE vorn_common.think_admin
   SET disable = $3, last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2 AND is_delete = 0 AND status = 1 AND coalesce(default_code, 0) = 0
   AND disable IS DISTINCT FROM $3)sql";

// FOR UPDATE holds the account row until the transaction ends, so the groupid that the role check
// uses is still the account's primary role when the password is written.
constexpr std::string_view kLockResettable = R"sql(
SELECT groupid FROM vorn_common.think_admin
 WHERE id = $1 AND org_num = $2 AND status = 1 AND is_delete = 0 AND coalesce(default_code, 0) = 0
   FOR UPDATE)sql";

// Switched-off extra roles are left out, so one that lies beyond the actor's range does not block
// a reset.
constexpr std::string_view kEnabledExtraRoles = R"sql(
SELECT ur.role_id
  FROM ruvodev_native.user_roles ur
  JOIN vorn_common.think_auth_group g ON g.id = ur.role_id AND g.org_num = ur.org_num
 WHERE ur.user_id = $1 AND ur.org_num = $2 AND g.status = 1
 ORDER BY ur.role_id)sql";

// The base query ends inside its WHERE clause, which lets these conditions be appended. The base
// text is constinit, so it is ready before this string is built, whatever order the files
// initialise in. The share lock keeps the matched roles from being changed before the commit.
const std::string kEnabledRolesInRange =
    std::string(kAssignableRolesQuery) + " AND g.status=1 AND g.id=ANY($3) FOR SHARE OF g";

// Repeats no state conditions, because kLockResettable has already tested and locked the same row
// in this transaction.
constexpr std::string_view kSetInitialPassword = R"sql(
UPDATE vorn_common.think_admin
   SET password = $3, resetting_code = 1, last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2)sql";

// Rule 30, a managing level, and another account than the actor's own.
Result<void> require_account_permission(const ResolvedIdentity& identity, std::int32_t account) {
    TRY_DO(require_user_management_rule(identity));
    if (account == identity.user_id) return std::unexpected(auth::kNoPermission);
    return {};
}

}  // namespace

Result<http::Response> update_user_availability(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, auth::session_user_extractor(req, pool));
    TRY(std::int32_t account, http::path_param<std::int32_t>(req, "id"));
    TRY(auto body, http::read_json<Availability>(req));
    TRY_DO(require_account_permission(identity, account));

    TRY(auto tx, pool.begin());
    if (!body.enabled) {
        // Before any row lock, as every change that may leave the organisation without an
        // administrator does.
        TRY_DO(roles::lock_org_administrators(tx, identity.org_num));
    }
    TRY_DO(lock_managed_user(tx, identity, account));
    // Only switching off can take an administrator away, so enabling skips this guard as well as
    // the lock above.
    if (!body.enabled) {
        TRY_DO(guard_user_removal(tx, identity.org_num, {account}, false));
    }
    // Despite its name, the column disable holds 1 for an enabled account and 0 for a disabled
    // one.
    TRY(auto changed, tx.exec(kSetAvailability, account, identity.org_num, body.enabled ? 1 : 0));
    if (changed != 1) return std::unexpected(kStateChanged);
    // The face library shows a disabled account's face as deleted: its revision moves with the account.
    TRY_DO(lcd_face::bump_face_revisions(tx, identity.org_num, {account}));
    TRY_DO(sign_out_accounts(tx, {account}));
    TRY_DO(records::write_audit(tx, identity.org_num, identity.user_id, body.enabled ? "users.enable" : "users.disable", account));
    TRY_DO(tx.commit());
    return json_response(Json{{"enabled", body.enabled}, {"id", account}});
}

Result<http::Response> reset_user_password(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, auth::session_user_extractor(req, pool));
    TRY(std::int32_t account, http::path_param<std::int32_t>(req, "id"));
    TRY(auto body, http::read_json<ResetPassword>(req));
    TRY_DO(require_account_permission(identity, account));
    // Hashed before the transaction begins, so no row lock is held meanwhile.
    TRY(std::string hash, hash_initial_password(std::move(body.password)));

    TRY(auto tx, pool.begin());
    TRY_DO(lock_managed_user(tx, identity, account));
    TRY(auto primary, tx.query_opt<std::optional<std::int32_t>>(kLockResettable, account, identity.org_num));
    // The outer optional is empty when no row fits the conditions; the inner one is empty when the
    // row has a null groupid, which is refused further down.
    if (!primary) return std::unexpected(auth::kNoPermission);
    // Every role that lets the account act must be one the actor could hand out: the primary role,
    // which must be switched on, and each enabled extra role.
    std::vector<std::int32_t> roles;
    if (*primary) roles.push_back(**primary);
    TRY(auto extras, tx.query<std::int32_t>(kEnabledExtraRoles, account, identity.org_num));
    // Duplicates must go, because the count is compared with the rows found. With primary role 5
    // and extras 5 and 9 the list is {5, 9}; if 9 is out of range, one row comes back, 1 differs
    // from 2, and the reset is refused.
    for (auto id : extras)
        if (std::find(roles.begin(), roles.end(), id) == roles.end()) roles.push_back(id);
    TRY(auto in_range, tx.query<std::int32_t>(kEnabledRolesInRange, identity.user_id, identity.org_num, roles));
    if (!*primary || in_range.size() != roles.size()) return std::unexpected(auth::kNoPermission);

    TRY_DO(tx.exec(kSetInitialPassword, account, identity.org_num, hash));
    TRY_DO(sign_out_accounts(tx, {account}));
    TRY_DO(records::write_audit(tx, identity.org_num, identity.user_id, "users.reset_password", account));
    TRY_DO(tx.commit());
    return json_response(Json{{"id", account}});
}

}  // namespace tessaro::users
