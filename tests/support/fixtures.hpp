#pragma once
// The one way tests write the rows that many of them need: organisations, roles, accounts,
// departments, areas, rooms and sessions, straight into a test database. Each record names the table
// row it becomes; a field left empty (nullopt) leaves its column to the table's default.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/test_db.hpp"

namespace tessaro::testing {

// vorn_common.think_organization.
struct OrganisationRow {
    std::int32_t org_num = 1;
    std::optional<std::string> name;     // org_name
    std::optional<std::string> company;  // org_company
    std::optional<std::string> oid;
    std::optional<std::int32_t> create_time;
};

// ruvodev_native.org_lifecycle: the organisation's code, login host and whether it may sign in.
struct OrgLifecycleRow {
    std::int32_t org_num = 1;
    std::optional<std::string> code;  // org_code
    std::optional<std::string> custom_domain;
    std::optional<std::string> display_name;
    std::optional<std::string> status;
    std::optional<bool> login_enabled;
};

// vorn_common.think_auth_group, with its read-only mark in ruvodev_native.role_profiles.
struct RoleRow {
    std::int32_t org_num = 1;
    std::string title = "管理员";
    std::string rules = "";
    std::int32_t scope = 2;  // view_permissions
    bool audit = false;
    std::string managed = "";
    bool readonly = false;
    std::int32_t status = 1;
    std::int32_t sort = 0;
};

// vorn_common.think_admin: an administrator's or an employee's account.
struct AccountRow {
    std::int32_t org_num = 1;
    std::optional<std::int32_t> id;  // the table's next id when not given
    std::string username = "";       // "u<id>" when empty and the id is given
    std::optional<std::string> real_name = "";
    std::int32_t role_id = 0;  // groupid
    std::int32_t status = 1;
    std::int32_t disable = 1;  // 1: enabled
    std::int32_t is_delete = 0;
    std::int32_t resetting_code = 0;
    std::string password_hash = "";
    std::optional<std::int32_t> department_id = 0;  // nullopt: no department (NULL)
    std::int32_t default_code = 0;
    std::optional<std::string> user_num;  // employee number
    std::optional<std::string> oid;
};

// vorn_common.think_department.
struct DepartmentRow {
    std::int32_t org_num = 1;
    std::optional<std::int32_t> id;
    std::string name = "部门";
    std::int32_t pid = 0;
    std::int32_t status = 1;
    std::int32_t default_code = 0;
    std::int32_t system_code = 0;
    std::string room_id = "";
    std::int32_t default_room = 0;
    std::int32_t sort = 0;
};

// ruvodev_dingding.think_area.
struct AreaRow {
    std::int32_t org_num = 1;
    std::string name = "区域";
    std::int32_t pid = 0;
    std::int32_t disabled = 0;
    std::int32_t sort = 0;
};

// ruvodev_dingding.think_room.
struct RoomRow {
    std::int32_t org_num = 1;
    std::optional<std::int32_t> id;
    std::string name = "会议室";
    std::int32_t area_id = 0;
    std::int32_t disabled = 0;
    std::int32_t enable = 1;
    std::int32_t usable = 1;
    std::vector<std::int32_t> reviewer_ids = {};
};

void insert_organisation(const SqlDatabase& db, const OrganisationRow& org);
void insert_org_lifecycle(const SqlDatabase& db, const OrgLifecycleRow& lifecycle);
std::int32_t insert_role(const SqlDatabase& db, const RoleRow& role);
std::int32_t insert_account(const SqlDatabase& db, const AccountRow& account);
// Many accounts in one round trip (each with its id given).
void insert_accounts(const SqlDatabase& db, const std::vector<AccountRow>& accounts);
std::int32_t insert_department(const SqlDatabase& db, const DepartmentRow& department);
std::int32_t insert_area(const SqlDatabase& db, const AreaRow& area);
std::int32_t insert_room(const SqlDatabase& db, const RoomRow& room);
void add_extra_role(const SqlDatabase& db, std::int32_t user_id, std::int32_t role_id, std::int32_t org_num);
// A live session of the account; returns the token to present.
std::string insert_session(const SqlDatabase& db, std::int32_t user_id, const std::string& valid_for = "8 hours");

// SQL text literal of a value (fixtures only; values are the tests' own).
std::string sql_text(const std::string& v);

}  // namespace tessaro::testing
