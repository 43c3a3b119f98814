/*
 * Writes the starting rows of the default organisation through the caller's executor, one
 * statement at a time, stopping at the first failure. Nothing is committed here, so the caller
 * must commit or abandon the whole set. Roles and the department come before the administrator
 * that refers to them, and the sequence repair comes last. The seed carries a password hash; the
 * initial password is returned as plain text, and the caller hashes it.
 */
#include "data_lifecycle/factory_seed.hpp"

#include "core/auth/session_token.hpp"
#include "core/env.hpp"

namespace tessaro::data_lifecycle {

namespace {

// The two literals join into one list, so the comma ending the first is needed: without it 250 and
// 352 would read as 250352.
constexpr std::string_view kAdminRules =
    "0,1,2,3,4,5,6,7,10,11,12,13,14,15,22,29,30,31,33,34,35,36,37,38,39,40,61,86,217,218,220,227,228,238,239,250,"
    "352,397,494,495,496,550,554,555,557";

// This row belongs to no single organisation and may exist already, in which case nothing is
// inserted. Department 101 below names it as its parent.
constexpr std::string_view kInsertTopDepartment = R"sql(
INSERT INTO vorn_common.think_department (id, org_num, oid, name, pid, status, default_code, room_id, ruvodev_type)
SELECT 0, -1, '0', '顶级-部门', -1, 1, 1, '', ''
WHERE NOT EXISTS (SELECT 1 FROM vorn_common.think_department WHERE id = 0))sql";

constexpr std::string_view kInsertOrganisation =
    "INSERT INTO vorn_common.think_organization (org_num, org_name, oid) VALUES ($1, $2, '0')";

// An existing row for the organisation is reset to these values instead of raising a conflict.
constexpr std::string_view kInsertLifecycle = R"sql(
INSERT INTO ruvodev_native.org_lifecycle (org_num, org_code, status, display_name)
VALUES ($1, 'default', 'active', $2)
ON CONFLICT (org_num) DO UPDATE SET org_code = 'default', status = 'active', display_name = EXCLUDED.display_name)sql";

// The ids are fixed so that the administrator row can name role 101 without reading it back.
constexpr std::string_view kInsertRoles = R"sql(
INSERT INTO vorn_common.think_auth_group (id, org_num, oid, title, status, target, audit_auth, view_permissions, rules)
VALUES (101, $1, '0', '超级管理员', 1, 2, 1, 2, $2),
       (102, $1, '0', '普通员工', 1, 0, 0, 0, '1,2'))sql";

constexpr std::string_view kInsertDepartment = R"sql(
INSERT INTO vorn_common.think_department (id, org_num, oid, name, pid, status, default_code, room_id, ruvodev_type)
VALUES (101, $1, '0', '行政人事部', 0, 1, 0, '', ''))sql";

constexpr std::string_view kInsertAdministrator = R"sql(
INSERT INTO vorn_common.think_admin (id, org_num, oid, username, password, real_name, nickname, department_id,
                                     groupid, status, disable, is_delete, resetting_code)
VALUES (101, $1, '0', $2, $3, '系统管理员', '系统管理员', 101, 101, 1, 1, 0, $4))sql";

constexpr std::string_view kInsertSetting = R"sql(
INSERT INTO vorn_common.think_config (org_num, name, value, oid, last_time)
VALUES ($1, $2, $3, $4, extract(epoch FROM now())::int))sql";

// Ids of the older tables are given explicitly; their serial sequences must continue above them.
constexpr std::string_view kRepairSequences = R"sql(
SELECT setval(pg_get_serial_sequence('vorn_common.' || t, 'id'), greatest(n, 1))
FROM (VALUES ('think_admin', (SELECT max(id) FROM vorn_common.think_admin)),
             ('think_auth_group', (SELECT max(id) FROM vorn_common.think_auth_group)),
             ('think_department', (SELECT max(id) FROM vorn_common.think_department))) AS v(t, n))sql";

// Keeps the first 32 characters of a new token, as the oid of one settings row.
std::string uuid_hex() { return auth::new_session_token().substr(0, 32); }

}  // namespace

// A variable set to an empty string counts the same as one not set.
std::string initial_admin_password() {
    auto v = env::text("RUVODEV_INITIAL_ADMIN_PASSWORD");
    return v && !v->empty() ? *v : std::string("qwelt907");
}

Result<void> seed_default_organisation(db::Executor& tx, const FactorySeed& seed) {
    TRY_DO(tx.exec(kInsertTopDepartment));
    TRY_DO(tx.exec(kInsertOrganisation, kDefaultOrg, seed.org_name));
    TRY_DO(tx.exec(kInsertLifecycle, kDefaultOrg, seed.org_name));
    TRY_DO(tx.exec(kInsertRoles, kDefaultOrg, kAdminRules));
    TRY_DO(tx.exec(kInsertDepartment, kDefaultOrg));
    TRY_DO(tx.exec(kInsertAdministrator, kDefaultOrg, seed.admin_user, seed.admin_password_hash,
                   seed.force_password_change ? 1 : 0));
    TRY_DO(tx.exec(kInsertSetting, kDefaultOrg, "list_rows", "10", uuid_hex()));
    TRY_DO(tx.exec(kInsertSetting, kDefaultOrg, "web_site_title", seed.org_name, uuid_hex()));
    // Must follow the inserts, because it reads max(id): with role 102 the highest, the next
    // generated id is 103. For an empty table max is null, which greatest ignores, giving 1.
    TRY_DO(tx.exec(kRepairSequences));
    return {};
}

}  // namespace tessaro::data_lifecycle
