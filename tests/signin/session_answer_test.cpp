// The session answer through the real server: the identity folded from every combination of roles,
// the members the console relies on, and the answer for an account that must change its password.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/sha256.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"
#include "support/sign_in.hpp"

namespace tessaro {
namespace {

using namespace tessaro::testing;
using nlohmann::json;

// Asks the running server for /api/session and compares the JSON with rows written to the database
// just before. Each test inserts a role, then an account holding that role's id, then a session
// for that account, because each row needs the id of the one before it. The session's token then
// goes to session_of or straight to the client. The tests share one server through a static
// pointer, and each works in an organisation number of its own.
class SessionAnswer : public DatabaseTest {
protected:
    // gtest calls this once before the suite's first test, so test bodies can use server_ without
    // a null check. The fixture only borrows the server's address.
    static void SetUpTestSuite() {
        server_ = &shared_server();
    }
    // A status other than 200 is reported together with the body, but the body is still parsed and
    // returned. ASSERT_EQ cannot be used here, since it returns void from the enclosing function.
    static json session_of(const std::string& token, bool bearer = false) {
        auto r = server_->client().get("/api/session", bearer ? with_bearer(token) : with_cookie(token));
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    // The inner call creates the account and yields its id, which the outer one needs for the
    // session. What comes back is the token, not the user id.
    static std::string user_with(int org, const std::string& name, int role) {
        return insert_session(db(), insert_account(db(), {.org_num = org, .username = name, .role_id = role}));
    }
    static inline ServerProcess* server_ = nullptr;  // the shared one
};

// The cases below fill this struct by position, so a member added or moved here shifts the values
// of every row. The first four after any reordering must still be the story and the inputs; the
// rest is what the answer must show.
struct FoldCase {
    const char* story;
    RoleRow primary;
    std::vector<RoleRow> extras;
    bool room_reviewer;
    // What the answer shows.
    std::vector<int> rules;
    // The primary role's title comes first, because the test also compares the first entry with
    // the single "role" member. The list must therefore not be empty.
    std::vector<std::string> roles;
    int scope;
    // The last three stand for ruvodev_manager, room_reviewer, and the pair executive_auditor and
    // hq_admin_viewer, which are expected to be equal.
    bool readonly, audit, role_audit, manager, room, executive;
};

// Every case creates its own roles and its own user, so one case cannot change the identity of
// another although all share organisation 40.
TEST_F(SessionAnswer, FoldsEveryRoleOfTheUser) {
    const int org = 40;
    RoleRow admin{.org_num = org, .title = "管理员", .rules = "5,6,33", .scope = 2, .audit = true};
    // The read-only variants are copies that differ in title and flag only, so a different answer
    // can come only from the flag.
    RoleRow ro_admin = admin;
    ro_admin.title = "只读管理员";
    ro_admin.readonly = true;
    RoleRow manager{.org_num = org, .title = "部门主管", .rules = "6,34", .scope = 1, .audit = true, .managed = "7,3"};
    RoleRow member{.org_num = org, .title = "员工", .rules = "1", .scope = 0};
    RoleRow ro_member = member;
    ro_member.title = "只读员工";
    ro_member.readonly = true;
    // Carries rule 33 and scope 2 on purpose: if a disabled role were counted, the member's
    // expected rules {1} and scope 0 would both change.
    RoleRow off{.org_num = org, .title = "停用", .rules = "33", .scope = 2, .status = 0};
    // Has the audit flag and scope 1 like the manager above but no departments, and the expected
    // audit is false: at this scope the flag alone gives nothing.
    RoleRow unmanaged{.org_num = org, .title = "无部门主管", .rules = "6", .scope = 1, .audit = true};
    // Worked through the third row: rules 5,6,33 and 6,34 join to 5,6,33,34, sorted and with 6
    // once; the scope is the larger of 2 and 1. One writable role is enough to make readonly
    // false. Audit comes from the manager role, since the read-only administrator alone has none,
    // as the second row shows. The executive flag survives read-only.
    std::vector<FoldCase> cases = {
        {"administrator", admin, {}, false, {5, 6, 33}, {"管理员"}, 2, false, true, true, true, false, true},
        {"read-only administrator", ro_admin, {}, false, {5, 6, 33}, {"只读管理员"}, 2, true, false, false, false, false, true},
        {"read-only administrator with a writable manager role", ro_admin, {manager}, false, {5, 6, 33, 34},
         {"只读管理员", "部门主管"}, 2, false, true, true, false, false, true},
        {"every role read-only", ro_member, {ro_admin}, false, {1, 5, 6, 33}, {"只读员工", "只读管理员"}, 2, true, false,
         false, false, false, true},
        {"a disabled extra role counts for nothing", member, {off}, false, {1}, {"员工"}, 0, false, false, false, false,
         false, false},
        {"the same title twice shows once", member, {member}, false, {1}, {"员工"}, 0, false, false, false, false, false,
         false},
        {"manager without departments", unmanaged, {}, false, {6}, {"无部门主管"}, 1, false, false, false, false, false,
         false},
        {"room reviewer", member, {}, true, {1, 6}, {"员工"}, 0, false, true, false, false, true, false},
        {"read-only room reviewer", ro_member, {}, true, {1}, {"只读员工"}, 0, true, false, false, false, false, false},
        {"writable member beside a read-only administrator", member, {ro_admin}, false, {1, 5, 6, 33},
         {"员工", "只读管理员"}, 2, false, false, false, false, false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        int primary = insert_role(db(), c.primary);
        int user = insert_account(db(), {.org_num = org, .username = "fold" + std::to_string(++n), .role_id = primary});
        int sort = 0;
        // Taken by value, so that setting the sort number leaves the case table as it is.
        for (auto extra : c.extras) {
            extra.sort = ++sort;
            // The role row has to exist before the link to it. In the duplicate title case this
            // makes two roles with different ids and one title, which is what the case needs.
            add_extra_role(db(), user, insert_role(db(), extra), org);
        }
        // Being a reviewer comes from the room's row and not from a role, and the row needs the
        // user's id, so it follows the account. For a writable member it adds rule 6 and audit;
        // for a read-only one it adds nothing.
        if (c.room_reviewer) insert_room(db(), {.org_num = org, .reviewer_ids = {user}});
        json s = session_of(insert_session(db(), user));
        // Arrays compare element by element, so the order of the rules counts as well.
        EXPECT_EQ(s["rules"], json(c.rules)) << c.story;
        EXPECT_EQ(s["roles"], json(c.roles)) << c.story;
        EXPECT_EQ(s["role"], c.roles.front()) << c.story;
        EXPECT_EQ(s["scope"], c.scope) << c.story;
        EXPECT_EQ(s["readonly"], c.readonly) << c.story;
        EXPECT_EQ(s["audit"], c.audit) << c.story;
        // The same fact is answered twice, as a boolean and as 0 or 1.
        EXPECT_EQ(s["audit_auth"], c.audit ? 1 : 0) << c.story;
        EXPECT_EQ(s["role_audit"], c.role_audit) << c.story;
        EXPECT_EQ(s["ruvodev_manager"], c.manager) << c.story;
        EXPECT_EQ(s["room_reviewer"], c.room) << c.story;
        EXPECT_EQ(s["executive_auditor"], c.executive) << c.story;
        EXPECT_EQ(s["hq_admin_viewer"], c.executive) << c.story;
        EXPECT_EQ(s["org"], org) << c.story;
        EXPECT_EQ(s["org_num"], org) << c.story;
    }
}

TEST_F(SessionAnswer, GathersProfileCapabilitiesAndSettings) {
    // The name is a single space, and the answer is expected to fall back to the company name.
    insert_organisation(db(), {.org_num = 31, .name = " ", .company = "会话公司"});
    insert_org_lifecycle(db(), {.org_num = 31, .code = "sess"});
    // The department belongs to organisation -1 while the account is in 31, and its name must
    // still appear.
    insert_department(db(), {.org_num = -1, .id = 900, .name = "共享部"});
    // Raw SQL, because insert_area sets neither id nor public_id and this test needs both fixed.
    // The list size is stored with spaces around it and must still read as 25.
    db().exec(R"sql(
INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (31, 'default_list_display', ' 25 ');
INSERT INTO ruvodev_dingding.think_area (id, org_num, area_name, disabled, public_id) VALUES
    (61, 31, '一号楼', 0, 'a61'), (62, 31, '二号楼', 1, 'a62');
)sql");
    int role = insert_role(db(), {.org_num = 31, .rules = "1"});
    int user = insert_account(db(), {.org_num = 31, .username = "wang", .real_name = "王五", .role_id = role,
                                     .department_id = 900});
    // Area 62 comes first in the stored list but is disabled, so only 61 may remain in the answer.
    db().exec("UPDATE vorn_common.think_admin SET common_area_ids = '{62,61}' WHERE id = " + std::to_string(user));
    db().exec("INSERT INTO ruvodev_native.user_avatars (user_id, org_num, avatar_data) VALUES (" + std::to_string(user) +
              ", 31, '/avatars/avatar-02.jpg')");
    std::string token = insert_session(db(), user);
    auto r = server_->client().get("/api/session", with_cookie(token));
    ASSERT_EQ(r.status, 200);

    // Members in byte order of their keys.
    auto ordered = nlohmann::ordered_json::parse(r.body);
    // The keys come from ordered_json, which keeps the order of the text. Plain json sorts its
    // keys, so the check would pass whatever the server sent.
    std::vector<std::string> keys;
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.front(), "audit");

    json s = r.json();
    EXPECT_EQ(s["id"], user);
    EXPECT_EQ(s["name"], "王五");
    EXPECT_EQ(s["username"], "wang");
    EXPECT_EQ(s["department_name"], "共享部");
    EXPECT_EQ(s["org_name"], "会话公司");
    EXPECT_EQ(s["org_code"], "sess");
    EXPECT_EQ(s["avatar"], "/avatars/avatar-02.jpg");
    EXPECT_EQ(s["default_list_size"], 25);
    EXPECT_EQ(s["is_platform_admin"], false);
    EXPECT_EQ(s["lcd_program_admin"], false);
    EXPECT_EQ(s["reset"], false);
    EXPECT_EQ(s["system_version"], "2026.12.15.2");
    EXPECT_EQ(s["system_build_date"], "2026-12-15");
    EXPECT_EQ(s["system_runtime_label"], "Windows 便携运行");
    EXPECT_FALSE(s.contains("impersonating"));
    // No stored or configured origin: a loopback host gives none, a public host behind https its origin.
    EXPECT_FALSE(s.contains("public_origin"));
    HeaderList proxied = with_cookie(token);
    proxied.emplace_back("X-Forwarded-Proto", "https");
    proxied.emplace_back("X-Forwarded-Host", "kaoqin.example.com");
    EXPECT_EQ(server_->client().get("/api/session", proxied).json()["public_origin"], "https://kaoqin.example.com");
    EXPECT_EQ(s["common_area_ids"], json({61}));
    EXPECT_EQ(s["common_area_public_ids"], json({"a61"}));
    EXPECT_EQ(s["common_areas"][0]["name"], "一号楼");
    // Compared as text, so an added, missing or retyped member fails too, not just a wrong value.
    EXPECT_EQ(dump_json(s["capabilities"]),
              R"({"advanced_booking":false,"ai_assistant":false,"ai_configured":false,"ai_edge_vision":false,)"
              R"("ai_model":"deepseek-chat","away_monitor":false,"compiled":{"ink":false,"signage":false},)"
              R"("default_booking_tab":"quick","dingtalk_workflow":true,"executive_meetings":false,"ink":false,)"
              R"("integrations":true,"lcd_programs":false,"lcd_templates":true,"live_transcription":false,)"
              R"("multi_platform_sync":true,"open_api":true,"ruvodev_categories":["日常例会","项目评审","经营分析会",)"
              R"("评标会议","培训交流","外部接待"],"ruvodev_minutes":false,"signage":false})");

    // An impersonation shows only to the session presented as a cookie.
    db().exec("UPDATE ruvodev_native.sessions SET impersonator_uid = 5 WHERE key = " + sql_text(sha256_hex(token)));
    // The target is the account's own organisation, and the operator is the id just written to the
    // session row. The row is found by the hash of the token.
    EXPECT_EQ(session_of(token)["impersonating"],
              json({{"operator_uid", 5}, {"target_org_num", 31}, {"target_org_name", "会话公司"}}));
    EXPECT_FALSE(session_of(token, true).contains("impersonating"));
}

// Organisation 32 gets no organisation, lifecycle, department, avatar or setting rows, so each
// member shows its fallback: the number as text, an empty string, null, or a list size of 10.
TEST_F(SessionAnswer, AnOrganisationWithoutNamesShowsItsNumber) {
    int role = insert_role(db(), {.org_num = 32, .rules = "1"});
    json s = session_of(user_with(32, "plain", role));
    EXPECT_EQ(s["org_name"], "32");
    EXPECT_EQ(s["org_code"], "");
    EXPECT_EQ(s["department_name"], "");
    EXPECT_EQ(s["avatar"], nullptr);
    EXPECT_EQ(s["default_list_size"], 10);
    EXPECT_EQ(s["common_areas"], json::array());
}

TEST_F(SessionAnswer, AnswersAnAccountThatMustChangeItsPasswordFirst) {
    int role = insert_role(db(), {.org_num = 33, .rules = "1,33", .scope = 2});
    int user = insert_account(db(), {.org_num = 33, .username = "fresh", .role_id = role, .resetting_code = 1});
    std::string token = insert_session(db(), user);
    EXPECT_EQ(session_of(token)["reset"], true);
    // Calls the client directly, because session_of would report the expected 403 as a failure.
    auto refused = server_->client().get("/api/session/profile", with_cookie(token));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"error":"当前账号须先修改密码"})");
}

}  // namespace
}  // namespace tessaro
