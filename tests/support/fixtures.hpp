#pragma once
// Rows that many tests need: organisations, roles, accounts and sessions, written straight into a
// test database.

#include <cstdint>
#include <string>

#include "support/test_db.hpp"

namespace tessaro::testing {

struct RoleSpec {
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

struct UserSpec {
    std::int32_t org_num = 1;
    std::string username = "admin";
    std::string real_name = "";
    std::int32_t role_id = 0;
    std::int32_t status = 1;
    std::int32_t disable = 1;
    std::int32_t is_delete = 0;
    std::int32_t resetting_code = 0;
    std::string password_hash = "";
    std::int32_t department_id = 0;
    std::int32_t default_code = 0;
};

struct DepartmentSpec {
    std::int32_t org_num = 1;
    std::string name = "部门";
    std::int32_t pid = 0;
    std::int32_t status = 1;
    std::int32_t default_code = 0;
    std::int32_t system_code = 0;
    std::string room_id = "";
    std::int32_t default_room = 0;
};

struct AreaSpec {
    std::int32_t org_num = 1;
    std::string name = "区域";
    std::int32_t pid = 0;
    std::int32_t disabled = 0;
    std::int32_t sort = 0;
};

struct RoomSpec {
    std::int32_t org_num = 1;
    std::string name = "会议室";
    std::int32_t area_id = 0;
    std::int32_t disabled = 0;
    std::int32_t enable = 1;
    std::int32_t usable = 1;
};

std::int32_t insert_role(const TestDatabase& db, const RoleSpec& role);
std::int32_t insert_user(const TestDatabase& db, const UserSpec& user);
std::int32_t insert_department(const TestDatabase& db, const DepartmentSpec& department);
std::int32_t insert_area(const TestDatabase& db, const AreaSpec& area);
std::int32_t insert_room(const TestDatabase& db, const RoomSpec& room);
void add_extra_role(const TestDatabase& db, std::int32_t user_id, std::int32_t role_id, std::int32_t org_num);
// A live session of the user; returns the token to present.
std::string insert_session(const TestDatabase& db, std::int32_t user_id, const std::string& valid_for = "8 hours");

// SQL text literal of a value (fixtures only; values are the tests' own).
std::string sql_text(const std::string& v);

}  // namespace tessaro::testing
