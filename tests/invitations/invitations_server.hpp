/*
 * Gives a test suite one running server and one set of seeded rows, made once in SetUpTestSuite
 * and kept in static members that its tests share. Rows written by one test therefore stay visible
 * to the next, so counts need a baseline or notes of their own. Invitations come about in two
 * ways: issue posts through the server under a fresh session, while insert_invitation writes the
 * row itself and can produce used-up, revoked or expired links. Both paths end in a plain token,
 * which lookup and accept send without a session and which invitation hashes to read the stored
 * row back.
 */
#pragma once
// A real server on the program's database for the invitation tests: an organisation whose login is on
// and one whose login is off, departments, roles, an administrator and a department manager, and
// invitation rows written straight into the table for the states a test needs.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/auth/session_token.hpp"
#include "core/sha256.hpp"
#include "support/console.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro::testing {

using json = nlohmann::json;

inline constexpr int kOrg = 41;
inline constexpr const char* kPassword = "Invitee-Pass-2026";

// An empty token and a zero department, role or created_by mean "not given", and insert_invitation
// fills them in. Designated initialisers must name the fields in this order.
struct InvitationRow {
    std::string token;
    int org = kOrg;
    int department = 0;
    int role = 0;
    std::string status = "pending";
    std::string target_username = "";
    std::string target_real_name = "";
    std::string note = "";
    int max_uses = 1;
    int used_count = 0;
    std::string expires_in = "1 day";  // negative for a link that has expired
    int created_by = 0;
};

class Invitations : public DatabaseTest {
protected:
    // The order matters: the manager role stores the id of dept_, and the accounts store role and
    // department ids, so departments come first, then roles, then accounts.
    static void SetUpTestSuite() {
        server_ = ServerProcess::start(db().url(), {.env = {{"RUVODEV_PUBLIC_TITLE", "测试考勤"}}});
        insert_organisation(db(), {.org_num = 41, .name = "邀请单位", .oid = "oid-41"});
        insert_organisation(db(), {.org_num = 42, .name = "停用单位", .oid = "oid-42"});
        insert_org_lifecycle(db(), {.org_num = 41, .code = "INV41", .status = "active", .login_enabled = true});
        insert_org_lifecycle(db(), {.org_num = 42, .code = "", .status = "active", .login_enabled = false});
        // Both titles differ from the one in the server's environment, so an answer shows which of
        // the three was used.
        db().exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (41, 'web_site_title', '邀请单位门户'), "
                  "(42, 'web_site_title', '停用单位门户')");
        dept_ = insert_department(db(), {.org_num = kOrg, .name = "研发中心"});
        other_dept_ = insert_department(db(), {.org_num = kOrg, .name = "市场部"});
        off_dept_ = insert_department(db(), {.org_num = kOrg, .name = "撤销部门", .status = 0});
        admin_role_ = insert_role(db(), {.org_num = kOrg, .title = "管理员", .rules = "30", .scope = 2});
        member_role_ = insert_role(db(), {.org_num = kOrg, .title = " 一般用户 ", .rules = "", .scope = 0});
        beyond_role_ = insert_role(db(), {.org_num = kOrg, .title = "审计", .rules = "61", .scope = 0});
        manager_role_ = insert_role(db(), {.org_num = kOrg, .title = "部门经理", .rules = "30", .scope = 1,
                                           .managed = std::to_string(dept_)});
        admin_ = insert_account(db(), {.org_num = kOrg, .username = "inv.admin", .real_name = "邀请管理员", .role_id = admin_role_,
                                       .department_id = dept_});
        manager_ = insert_account(db(), {.org_num = kOrg, .username = "inv.manager", .role_id = manager_role_,
                                         .department_id = dept_});
        org42_dept_ = insert_department(db(), {.org_num = 42, .name = "停用部"});
        org42_role_ = insert_role(db(), {.org_num = 42, .title = "成员", .rules = "", .scope = 0});
    }
    // The pointer is static and would otherwise keep the server until the program ends.
    static void TearDownTestSuite() { server_.reset(); }

    static HttpClient client() { return server_->client(); }
    static Console console_of(int user) { return Console(client(), insert_session(db(), user)); }

    static json issue_body(const json& extra = json::object()) {
        json b{{"department", dept_}, {"role", member_role_}};
        // A call such as issue({}, manager_) passes a null json, on which update would throw; the
        // guard leaves the default body as it is. Keys in extra replace the defaults.
        if (extra.is_object()) b.update(extra);
        return b;
    }
    static HttpResult issue(const json& extra = json::object(), int as = 0) {
        return console_of(as ? as : admin_).send("POST", "/api/users/invitations", issue_body(extra));
    }
    // Takes the row by value because it fills the gaps in it. The defaults belong to organisation
    // 41, so a row for organisation 42 must bring its own department and role.
    static std::string insert_invitation(InvitationRow s) {
        if (s.token.empty()) s.token = auth::new_session_token();
        if (!s.department) s.department = dept_;
        if (!s.role) s.role = member_role_;
        if (!s.created_by) s.created_by = admin_;
        db().exec("INSERT INTO ruvodev_native.org_invitations (org_num, token_hash, token_preview, status, department_id, "
                  "role_id, target_username, target_real_name, note, max_uses, used_count, expires_at, created_by) VALUES (" +
                  std::to_string(s.org) + ", " + sql_text(sha256_hex(s.token)) + ", " + sql_text(s.token.substr(0, 8)) +
                  ", " + sql_text(s.status) + ", " + std::to_string(s.department) + ", " + std::to_string(s.role) + ", " +
                  sql_text(s.target_username) + ", " + sql_text(s.target_real_name) + ", " + sql_text(s.note) + ", " +
                  std::to_string(s.max_uses) + ", " + std::to_string(s.used_count) + ", now() + interval " +
                  sql_text(s.expires_in) + ", " + std::to_string(s.created_by) + ")");
        // The table holds only the digest and the first eight characters, so the caller needs the
        // token from here.
        return s.token;
    }
    static HttpResult accept(const std::string& token, const json& body) {
        return client().send_json("POST", "/api/invitations/" + token + "/accept", body, {{"x-meeting-action", "1"}});
    }
    static HttpResult lookup(const std::string& token) { return client().get("/api/invitations/" + token); }
    static std::string coded(const std::string& code, const std::string& message) {
        // The library's default object sorts its keys, so "code" comes before "error" and the text
        // can be compared with a body byte for byte.
        return json{{"code", code}, {"error", message}}.dump();
    }
    // The expression goes into the query as raw SQL, so a test can join several columns into one
    // string.
    static std::string invitation(const std::string& token, const std::string& expr) {
        return db().scalar("SELECT " + expr + " FROM ruvodev_native.org_invitations WHERE token_hash = " +
                           sql_text(sha256_hex(token)));
    }

    static inline std::unique_ptr<ServerProcess> server_;
    static inline int dept_ = 0, other_dept_ = 0, off_dept_ = 0, admin_role_ = 0, member_role_ = 0, beyond_role_ = 0;
    static inline int manager_role_ = 0, admin_ = 0, manager_ = 0, org42_dept_ = 0, org42_role_ = 0;
};

}  // namespace tessaro::testing
