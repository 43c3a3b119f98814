/*
 * Reads and saves the defaults for new and synced members, and lists the roles the actor may hand
 * out. Settings are text values reached through load_config_value, read_config_value and
 * save_config_value. The update hashes any new password first, then opens a transaction, takes the
 * organisation's settings lock, checks the department and role, and writes. Only after that can it
 * give the default password to locked accounts, since it may need the hash just saved or one
 * stored earlier. An audit row is written only when something changed.
 */
#include "users/member_defaults.hpp"

#include <optional>
#include <string>

#include "core/auth/permissions.hpp"
#include "core/db/locks.hpp"
#include "core/http/readers.hpp"
#include "records/audit_writer.hpp"
#include "users/account_creation.hpp"
#include "users/account_guards.hpp"
#include "users/assignable_roles.hpp"
#include "users/org_settings.hpp"

namespace tessaro::users {

namespace {

constexpr std::string_view kSyncPasswordHash = "sync_default_password_hash";
constexpr std::string_view kSyncRequireReset = "sync_require_password_reset";

// The newest setting is compared with the id as text, so a stored \"12\" marks department 12. A
// cleared \"0\" marks none, because only ids above 0 are listed. Without departments jsonb_agg
// gives null, which becomes an empty array.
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

// Bcrypt hashes begin with these two characters. The empty text of a missing or cleared setting
// fails the test, so it counts as no default password.
bool is_password_hash(std::string_view v) { return v.size() >= 2 && v.starts_with("$2"); }

// An absent field does not mean the same everywhere. Without department or role the stored default
// is cleared; without a password or reset flag the stored one stays. The clear flag outranks both
// a new password and the request to apply it.
struct UserDefaults {
    std::optional<std::int32_t> department;
    std::optional<std::int32_t> role;
    std::optional<std::string> sync_default_password;
    std::optional<bool> clear_sync_default_password;
    std::optional<bool> sync_require_password_reset;
    std::optional<bool> apply_to_existing_locked;
    TESSARO_FIELDS(UserDefaults, department, role, sync_default_password, clear_sync_default_password,
                   sync_require_password_reset, apply_to_existing_locked)
};

constexpr ApiError kNoDefaultPassword{400, "请先输入至少 10 位的默认初始密码，再应用到已同步成员"};

constexpr std::string_view kSettingExists = R"sql(
SELECT EXISTS (SELECT 1 FROM vorn_common.think_config WHERE org_num = $1 AND name = $2))sql";

// Locked accounts have no password to change yet: their must-change mark is cleared on every save.
constexpr std::string_view kClearLockedResetMarks = R"sql(
UPDATE vorn_common.think_admin SET resetting_code = 0
 WHERE org_num = $1 AND is_delete = 0 AND password LIKE '!sync:%' AND coalesce(resetting_code, 0) <> 0)sql";

// The new password no longer matches the pattern, so applying the default again reaches only
// accounts still locked.
constexpr std::string_view kUnlockSynced = R"sql(
UPDATE vorn_common.think_admin SET password = $2, resetting_code = $3::smallint
 WHERE org_num = $1 AND is_delete = 0 AND password LIKE '!sync:%')sql";

// The default department and role are stored as decimal ids, "0" once cleared. An absent value clears
// a stored default but never creates a row. True when a row was written.
Result<bool> save_default_id(db::Executor& tx, std::int32_t org, std::string_view name, std::optional<std::int32_t> id) {
    // With no id and no stored row nothing is written; with a stored \"12\" the value becomes
    // \"0\".
    if (!id) {
        TRY(bool stored, tx.query_one<bool>(kSettingExists, org, name));
        if (!stored) return false;
    }
    return save_config_value(tx, org, name, id ? std::to_string(*id) : "0");
}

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
    // The hash itself stays on the server; the client learns only whether one is set. A reset is
    // required unless the stored value is exactly \"0\", so an organisation that never saved the
    // setting gets true.
    return json_response(Json{{"departments", std::move(departments)},
                              {"roles", std::move(roles)},
                              {"sync_password_configured", is_password_hash(hash)},
                              {"sync_require_password_reset", require_reset != "0"},
                              {"sync_locked_user_count", locked}});
}

Result<http::Response> update_user_defaults(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, auth::require_settings_permission(req, pool));
    TRY(auto body, http::read_json<UserDefaults>(req));
    bool clear = body.clear_sync_default_password.value_or(false);
    bool apply = body.apply_to_existing_locked.value_or(false);
    std::optional<std::string> new_hash;
    // An empty password counts as not given and leaves the stored hash alone. Hashing happens
    // before the transaction, so the settings lock is not held meanwhile.
    if (!clear && body.sync_default_password && !body.sync_default_password->empty()) {
        TRY(new_hash, hash_initial_password(*body.sync_default_password));
    }
    const std::int32_t org = identity.org_num;

    TRY(auto tx, pool.begin());
    // Taken before the first read or write of a setting, because save_config_value cannot lock a
    // row that does not exist yet.
    TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::org_settings(org)));
    // Both checks come before the first write and run only for values that were sent; clearing a
    // default needs no check.
    if (body.department) {
        TRY_DO(require_active_department(tx, identity, *body.department));
    }
    if (body.role) {
        TRY_DO(check_assignable_role(tx, identity, *body.role));
    }
    bool changed = false;
    TRY(bool department_saved, save_default_id(tx, org, "default_department", body.department));
    TRY(bool role_saved, save_default_id(tx, org, "default_group", body.role));
    // Both saves have already run here, so the short-circuit cannot skip the role.
    changed = department_saved || role_saved;
    if (clear || new_hash) {
        // Clearing stores empty text over an existing hash; where no row exists, save_config_value
        // writes nothing and reports no change.
        TRY(bool saved, save_config_value(tx, org, kSyncPasswordHash, clear ? std::string() : *new_hash));
        changed = changed || saved;
    }
    if (body.sync_require_password_reset) {
        TRY(bool saved, save_config_value(tx, org, kSyncRequireReset, *body.sync_require_password_reset ? "1" : "0"));
        changed = changed || saved;
    }
    TRY_DO(tx.exec(kClearLockedResetMarks, org));

    std::uint64_t applied = 0;
    // When clearing was asked for as well, nothing is applied and the response reports 0.
    if (apply && !clear) {
        std::string hash;
        if (new_hash) {
            hash = *new_hash;
        } else {
            // Without a new password, the default saved earlier is used, read in the same
            // transaction under the settings lock.
            TRY(hash, read_config_value(tx, org, kSyncPasswordHash));
        }
        // This return comes before the commit, so the department, role and flag written above are
        // not kept either.
        if (!is_password_hash(hash)) return std::unexpected(kNoDefaultPassword);
        bool require_reset = true;
        // The flag in the request wins over the stored one; with neither, the accounts must change
        // the password.
        if (body.sync_require_password_reset) {
            require_reset = *body.sync_require_password_reset;
        } else {
            TRY(std::string stored, read_config_value(tx, org, kSyncRequireReset));
            require_reset = stored != "0";
        }
        TRY(applied, tx.exec(kUnlockSynced, org, hash, require_reset ? 1 : 0));
        // The count of unlocked accounts also counts as a change, so applying an unchanged default
        // still leaves an audit row when it reached someone.
        changed = changed || applied > 0;
    }
    if (changed) {
        TRY_DO(records::write_audit(tx, org, identity.user_id, "settings.user_defaults", org));
    }
    TRY_DO(tx.commit());
    return json_response(Json{{"applied_existing", applied}, {"ok", true}});
}

}  // namespace tessaro::users
