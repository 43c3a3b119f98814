#include "support/fixtures.hpp"

#include "core/auth/session_token.hpp"
#include "core/sha256.hpp"

namespace tessaro::testing {

std::string sql_text(const std::string& v) {
    std::string out = "'";
    for (char c : v) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

std::int32_t insert_role(const TestDatabase& db, const RoleSpec& r) {
    std::string id = db.scalar(
        "INSERT INTO vorn_common.think_auth_group (org_num, title, rules, view_permissions, audit_auth, check_auth, "
        "depart_manager, status, sort) VALUES (" +
        std::to_string(r.org_num) + ", " + sql_text(r.title) + ", " + sql_text(r.rules) + ", " + std::to_string(r.scope) +
        ", " + (r.audit ? "1" : "0") + ", 0, " + sql_text(r.managed) + ", " + std::to_string(r.status) + ", " +
        std::to_string(r.sort) + ") RETURNING id");
    if (r.readonly)
        db.exec("INSERT INTO ruvodev_native.role_profiles (role_id, org_num, readonly) VALUES (" + id + ", " +
                std::to_string(r.org_num) + ", true)");
    return std::stoi(id);
}

std::int32_t insert_user(const TestDatabase& db, const UserSpec& u) {
    std::string id = db.scalar(
        "INSERT INTO vorn_common.think_admin (org_num, username, real_name, groupid, status, disable, is_delete, "
        "resetting_code, password, department_id, default_code) VALUES (" +
        std::to_string(u.org_num) + ", " + sql_text(u.username) + ", " + sql_text(u.real_name) + ", " +
        std::to_string(u.role_id) + ", " + std::to_string(u.status) + ", " + std::to_string(u.disable) + ", " +
        std::to_string(u.is_delete) + ", " + std::to_string(u.resetting_code) + ", " + sql_text(u.password_hash) +
        ", " + std::to_string(u.department_id) + ", " + std::to_string(u.default_code) + ") RETURNING id");
    return std::stoi(id);
}

std::int32_t insert_department(const TestDatabase& db, const DepartmentSpec& d) {
    return std::stoi(db.scalar(
        "INSERT INTO vorn_common.think_department (org_num, name, pid, status, default_code, system_code, room_id, "
        "default_room) VALUES (" +
        std::to_string(d.org_num) + ", " + sql_text(d.name) + ", " + std::to_string(d.pid) + ", " +
        std::to_string(d.status) + ", " + std::to_string(d.default_code) + ", " + std::to_string(d.system_code) + ", " +
        sql_text(d.room_id) + ", " + std::to_string(d.default_room) + ") RETURNING id"));
}

std::int32_t insert_area(const TestDatabase& db, const AreaSpec& a) {
    return std::stoi(db.scalar("INSERT INTO ruvodev_dingding.think_area (org_num, area_name, pid, disabled, sort) VALUES (" +
                               std::to_string(a.org_num) + ", " + sql_text(a.name) + ", " + std::to_string(a.pid) + ", " +
                               std::to_string(a.disabled) + ", " + std::to_string(a.sort) + ") RETURNING id"));
}

std::int32_t insert_room(const TestDatabase& db, const RoomSpec& r) {
    return std::stoi(db.scalar(
        "INSERT INTO ruvodev_dingding.think_room (org_num, room_name, area_id, disabled, enable, usable) VALUES (" +
        std::to_string(r.org_num) + ", " + sql_text(r.name) + ", " + std::to_string(r.area_id) + ", " +
        std::to_string(r.disabled) + ", " + std::to_string(r.enable) + ", " + std::to_string(r.usable) +
        ") RETURNING id"));
}

void add_extra_role(const TestDatabase& db, std::int32_t user_id, std::int32_t role_id, std::int32_t org_num) {
    db.exec("INSERT INTO ruvodev_native.user_roles (user_id, role_id, org_num) VALUES (" + std::to_string(user_id) +
            ", " + std::to_string(role_id) + ", " + std::to_string(org_num) + ")");
}

std::string insert_session(const TestDatabase& db, std::int32_t user_id, const std::string& valid_for) {
    std::string token = auth::new_session_token();
    db.exec("INSERT INTO ruvodev_native.sessions (key, uid, until) VALUES (" + sql_text(sha256_hex(token)) + ", " +
            std::to_string(user_id) + ", now() + interval " + sql_text(valid_for) + ")");
    return token;
}

}  // namespace tessaro::testing
