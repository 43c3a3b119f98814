// Invitation links through the real server: issue, list and revoke by administrators, and the
// invitee's lookup and acceptance without a login.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "core/auth/session_token.hpp"
#include "support/console.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

constexpr int kOrg = 41;
// At 17 characters it meets the limits that acceptance states, at least 10 characters and at most
// 72 bytes.
constexpr const char* kPassword = "Invitee-Pass-2026";

// Zero ids and an empty token stand for "use the default" and are replaced in insert_invitation.
// The other defaults describe an open single-use link that is valid for one more day.
struct InvitationSpec {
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

// The database, the server and the seeded ids are static and live for the whole suite, so each
// test sees the rows left by those before it. Tests that count or list rows therefore compare with
// an earlier count or mark their rows with notes.
class Invitations : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The database must exist before the server starts, because the server is given its URL.
        db_ = new TestDatabase();
        server_ = ServerProcess::start(db_->url(), {.env = {{"RUVODEV_PUBLIC_TITLE", "测试考勤"}}});
        db().exec("INSERT INTO vorn_common.think_organization (org_num, org_name, oid) VALUES (41, '邀请单位', 'oid-41'), "
                  "(42, '停用单位', 'oid-42')");
        // Organisation 42 has its login off and a blank code; the lookup test relies on both.
        db().exec("INSERT INTO ruvodev_native.org_lifecycle (org_num, org_code, status, login_enabled) VALUES "
                  "(41, 'INV41', 'active', true), (42, '', 'active', false)");
        db().exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (41, 'web_site_title', '邀请单位门户'), "
                  "(42, 'web_site_title', '停用单位门户')");
        dept_ = insert_department(db(), {.org_num = kOrg, .name = "研发中心"});
        other_dept_ = insert_department(db(), {.org_num = kOrg, .name = "市场部"});
        off_dept_ = insert_department(db(), {.org_num = kOrg, .name = "撤销部门", .status = 0});
        admin_role_ = insert_role(db(), {.org_num = kOrg, .title = "管理员", .rules = "30", .scope = 2});
        // The spaces around the title are stored as written, and the answers are expected to show
        // the name without them.
        member_role_ = insert_role(db(), {.org_num = kOrg, .title = " 一般用户 ", .rules = "", .scope = 0});
        // This role carries rule 61, which the administrator's role, with rule 30 alone, lacks.
        // Issuing an invitation for it is expected to fail with 403.
        beyond_role_ = insert_role(db(), {.org_num = kOrg, .title = "审计", .rules = "61", .scope = 0});
        // The managed list holds dept_ alone, which makes other_dept_ the department outside the
        // manager's reach in the issue, list and revoke tests.
        manager_role_ = insert_role(db(), {.org_num = kOrg, .title = "部门经理", .rules = "30", .scope = 1,
                                           .managed = std::to_string(dept_)});
        admin_ = insert_user(db(), {.org_num = kOrg, .username = "inv.admin", .real_name = "邀请管理员", .role_id = admin_role_,
                                    .department_id = dept_});
        manager_ = insert_user(db(), {.org_num = kOrg, .username = "inv.manager", .role_id = manager_role_,
                                      .department_id = dept_});
        org42_dept_ = insert_department(db(), {.org_num = 42, .name = "停用部"});
        org42_role_ = insert_role(db(), {.org_num = 42, .title = "成员", .rules = "", .scope = 0});
    }
    static void TearDownTestSuite() {
        // The server goes first, since it works on the database that the next line destroys.
        server_.reset();
        delete db_;
    }

    static TestDatabase& db() { return *db_; }
    static HttpClient client() { return server_->client(); }
    // Each call stores a new session row for the user, so no login request is needed.
    static Console console_of(int user) { return Console(client(), insert_session(db(), user)); }

    static json issue_body(const json& extra = json::object()) {
        json b{{"department", dept_}, {"role", member_role_}};
        // An argument written as {} arrives as a null json, and update throws on anything but an
        // object. With the guard, issue({}, manager_) sends the plain default body.
        if (extra.is_object()) b.update(extra);
        return b;
    }
    static HttpResult issue(const json& extra = json::object(), int as = 0) {
        // Zero stands for the administrator. The id is resolved here because a default argument of
        // admin_ would hide the choice between "not given" and a real account.
        return console_of(as ? as : admin_).send("POST", "/api/users/invitations", issue_body(extra));
    }
    // Writes the row past the server's own checks, which is how a test gets states that issuing
    // refuses, such as a switched-off department or an organisation that was never inserted.
    // Missing ids are filled with those of organisation 41, whatever org says.
    static std::string insert_invitation(InvitationSpec s) {
        if (s.token.empty()) s.token = auth::new_session_token();
        if (!s.department) s.department = dept_;
        if (!s.role) s.role = member_role_;
        if (!s.created_by) s.created_by = admin_;
        // The expiry is counted from the database clock: "-1 hour" becomes now() + interval '-1
        // hour', a link that ended an hour ago. Text values pass through sql_text, and numbers are
        // joined in directly.
        db().exec("INSERT INTO ruvodev_native.org_invitations (org_num, token_hash, token_preview, status, department_id, "
                  "role_id, target_username, target_real_name, note, max_uses, used_count, expires_at, created_by) VALUES (" +
                  std::to_string(s.org) + ", " + sql_text(auth::sha256_hex(s.token)) + ", " + sql_text(s.token.substr(0, 8)) +
                  ", " + sql_text(s.status) + ", " + std::to_string(s.department) + ", " + std::to_string(s.role) + ", " +
                  sql_text(s.target_username) + ", " + sql_text(s.target_real_name) + ", " + sql_text(s.note) + ", " +
                  std::to_string(s.max_uses) + ", " + std::to_string(s.used_count) + ", now() + interval " +
                  sql_text(s.expires_in) + ", " + std::to_string(s.created_by) + ")");
        return s.token;
    }
    static HttpResult accept(const std::string& token, const json& body) {
        // The request carries the action header but no session. Without that header the same path
        // answers 403, as the refusal test shows.
        return client().send_json("POST", "/api/invitations/" + token + "/accept", body, {{"x-meeting-action", "1"}});
    }
    static HttpResult lookup(const std::string& token) { return client().get("/api/invitations/" + token); }
    static std::string coded(const std::string& code, const std::string& message) {
        // Keys come out sorted, "code" before "error", so the result can be matched against the
        // whole response body.
        return json{{"code", code}, {"error", message}}.dump();
    }
    // Finds the row by the token's digest, as the token itself is not in the table. The expression
    // is raw SQL and may combine columns, for example "max_uses || '/' || used_count".
    static std::string invitation(const std::string& token, const std::string& expr) {
        return db().scalar("SELECT " + expr + " FROM ruvodev_native.org_invitations WHERE token_hash = " +
                           sql_text(auth::sha256_hex(token)));
    }

    static inline TestDatabase* db_ = nullptr;
    static inline std::unique_ptr<ServerProcess> server_;
    static inline int dept_ = 0, other_dept_ = 0, off_dept_ = 0, admin_role_ = 0, member_role_ = 0, beyond_role_ = 0;
    static inline int manager_role_ = 0, admin_ = 0, manager_ = 0, org42_dept_ = 0, org42_role_ = 0;
};

TEST_F(Invitations, IssueAnswersTheTokenOnceAndStoresOnlyItsDigest) {
    // All three texts are sent with outer spaces, and the expectations below hold them trimmed but
    // with their case kept.
    auto r = issue({{"target_username", "  New.Person "}, {"target_real_name", " 新成员 "}, {"note", " 欢迎 "}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    std::string token = j["token"];
    // One group is 12 + 1 + 3 + 1 + 15 = 32 hex digits, the layout of a version 4 UUID without
    // hyphens. Two groups give a token of 64 characters, and regex_match allows nothing before or
    // after them.
    EXPECT_TRUE(std::regex_match(token, std::regex("([0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}){2}"))) << token;
    EXPECT_EQ(j["token_preview"], token.substr(0, 8));
    EXPECT_EQ(j["invite_path"], "/invite/" + token);
    EXPECT_EQ(j["org_num"], kOrg);
    EXPECT_EQ(j["org_name"], "邀请单位");
    EXPECT_EQ(j["department_id"], dept_);
    EXPECT_EQ(j["department_name"], "研发中心");
    EXPECT_EQ(j["role_id"], member_role_);
    EXPECT_EQ(j["role_name"], "一般用户");
    EXPECT_EQ(j["target_username"], "New.Person");
    EXPECT_EQ(j["target_real_name"], "新成员");
    EXPECT_EQ(j["note"], "欢迎");
    EXPECT_EQ(j["status"], "pending");
    EXPECT_TRUE(std::regex_match(j["expires_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    // The request names no lifetime, so this is the default one.
    EXPECT_EQ(invitation(token, "extract(epoch FROM expires_at - created_at)::int"), "604800");  // 168 hours
    EXPECT_EQ(invitation(token, "max_uses || '/' || used_count || '/' || created_by"), "1/0/" + std::to_string(admin_));
    // The token itself is stored nowhere.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.org_invitations i WHERE row_to_json(i)::text LIKE " +
                          sql_text("%" + token + "%")),
              "0");
    EXPECT_NE(db().scalar("SELECT string_agg(action || ':' || resource_id, ',') FROM ruvodev_native.audit WHERE org = 41")
                  .find("users.invite_create:" + std::to_string(j["id"].get<std::int64_t>())),
              std::string::npos);
}

TEST_F(Invitations, AnIssueThatCannotNameItsOrganisationStoresNothing) {
    // The answer's organisation name is read before the commit: when it cannot be read, no invitation
    // exists whose token was never shown.
    std::string before = db().scalar("SELECT count(*) FROM ruvodev_native.org_invitations");
    // With the table renamed, a query on it fails inside the server while the invitations table
    // itself stays usable.
    db().exec("ALTER TABLE ruvodev_native.org_lifecycle RENAME TO org_lifecycle_away");
    auto r = issue();
    // The name is restored before the first expectation, so a failed check cannot leave the table
    // missing for the rest of the suite.
    db().exec("ALTER TABLE ruvodev_native.org_lifecycle_away RENAME TO org_lifecycle");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, error_body("数据操作失败"));
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.org_invitations"), before);
    // The same request succeeds once the table is back, so the 500 came from the rename and not
    // from the request.
    EXPECT_EQ(issue().status, 200);
}

TEST_F(Invitations, IssueChecksItsInputInOrder) {
    // A deleted account does not hold its login name: issuing for "left.already" below answers
    // 200.
    int deleted = insert_user(db(), {.org_num = kOrg, .username = "left.already", .is_delete = 1});
    (void)deleted;
    insert_user(db(), {.org_num = kOrg, .username = "Taken.Name"});
    // 720 hours is the last value allowed; the cases below refuse 0 and 721.
    EXPECT_EQ(issue({{"expires_in_hours", 720}}).status, 200);
    // A name of spaces alone counts as no preset name, not as a malformed one.
    EXPECT_EQ(issue({{"target_username", "   "}}).json()["target_username"], "");
    // This is 361 characters before trimming and one after it, so the length limit must apply to
    // the trimmed text.
    EXPECT_EQ(issue({{"target_real_name", std::string(120 * 3, ' ') + "x"}}).status, 200);
    std::string name120;
    // The character takes three bytes in UTF-8. The 120 of them make 360 bytes and still pass,
    // while 121 are refused below, so the limit counts characters and not bytes.
    for (int i = 0; i < 120; ++i) name120 += "名";
    EXPECT_EQ(issue({{"target_real_name", name120}}).status, 200);
    EXPECT_EQ(issue({{"target_username", "left.already"}}).status, 200);
    struct Case {
        json extra;
        int status;
        std::string message;
    };
    // Each case changes one field of a valid body, so the message can come only from that field.
    // U+0085 is a control character outside ASCII, which a check of single low bytes would miss. A
    // department of organisation 42 gets the same answer as a switched-off one, and "taken.NAME"
    // collides with "Taken.Name" because case is ignored.
    std::vector<Case> cases{
        {{{"expires_in_hours", 0}}, 400, "邀请有效期须在 1 至 720 小时（30 天）之间"},
        {{{"expires_in_hours", 721}}, 400, "邀请有效期须在 1 至 720 小时（30 天）之间"},
        {{{"target_username", "a\u0085b"}}, 400, "预设登录账号格式无效"},
        {{{"target_username", std::string(256, 'a')}}, 400, "预设登录账号格式无效"},
        {{{"target_real_name", name120 + "名"}}, 400, "预设姓名不能超过 120 个字符且不能包含控制字符"},
        {{{"target_real_name", "a\tb"}}, 400, "预设姓名不能超过 120 个字符且不能包含控制字符"},
        {{{"note", std::string(241, 'n')}}, 400, "备注不能超过 240 个字符且不能包含控制字符"},
        {{{"department", off_dept_}}, 400, "所选部门已停用或不可用，请重新选择"},
        {{{"department", org42_dept_}}, 400, "所选部门已停用或不可用，请重新选择"},
        {{{"role", beyond_role_}}, 403, "此角色不可分配"},
        {{{"target_username", "taken.NAME"}}, 409, "该登录账号在本单位已被使用"},
    };
    for (const auto& c : cases) {
        auto r = issue(c.extra);
        EXPECT_EQ(r.status, c.status) << c.extra.dump();
        EXPECT_EQ(r.body, error_body(c.message)) << c.extra.dump();
    }
    // A department manager issues for its own departments only.
    EXPECT_EQ(issue({}, manager_).status, 200);
    // The same manager has just issued for dept_ with success, so the department alone makes the
    // difference here.
    auto r = issue({{"department", other_dept_}}, manager_);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, error_body("当前账号没有此权限"));
    // This account is logged in but its role has no rules, which gives 403; the request after it
    // has no session at all and gives 401.
    int plain = insert_user(db(), {.org_num = kOrg, .username = "inv.plain", .role_id = member_role_});
    EXPECT_EQ(issue({}, plain).status, 403);
    EXPECT_EQ(client().send_json("POST", "/api/users/invitations", issue_body(), {{"x-meeting-action", "1"}}).status, 401);
}

TEST_F(Invitations, TheListShowsDerivedStatesNewestFirstWithinTheActorsDepartments) {
    // The row is both revoked and past its expiry, and the list must call it revoked.
    std::string revoked = insert_invitation({.status = "revoked", .note = "l-revoked", .expires_in = "-1 day"});
    // The stored status is still "pending"; two uses out of two are what make the list answer
    // "accepted".
    std::string used_up = insert_invitation({.note = "l-usedup", .max_uses = 2, .used_count = 2});
    // Here too the column says "pending", and the state shown follows from the expiry time.
    std::string expired = insert_invitation({.note = "l-expired", .expires_in = "-1 hour"});
    std::string elsewhere = insert_invitation({.department = other_dept_, .note = "l-elsewhere"});
    auto all = console_of(admin_).get("/api/users/invitations");
    ASSERT_EQ(all.status, 200) << all.body;
    auto list = all.json();
    ASSERT_TRUE(list.is_array());
    std::map<std::string, json> by_note;
    // Rows from other tests are in the list as well, and those with equal notes overwrite one
    // another here. The "l-" notes are unique, so these four entries are reliable.
    for (const auto& item : list) by_note[item["note"]] = item;
    EXPECT_EQ(by_note["l-revoked"]["status"], "revoked");
    EXPECT_EQ(by_note["l-usedup"]["status"], "accepted");
    EXPECT_EQ(by_note["l-expired"]["status"], "expired");
    EXPECT_EQ(by_note["l-elsewhere"]["status"], "pending");
    const json& item = by_note["l-expired"];
    for (const char* key : {"id", "token_preview", "status", "department_id", "department_name", "role_id", "role_name",
                            "target_username", "target_real_name", "note", "expires_at", "created_at", "accepted_at",
                            "creator_name", "accepted_user_name", "accepted_username"})
        EXPECT_TRUE(item.contains(key)) << key;
    // Together with the key check above, the size rules out any further field, such as the token
    // or its digest.
    EXPECT_EQ(item.size(), 16u);
    EXPECT_EQ(item["creator_name"], "邀请管理员");
    EXPECT_EQ(item["accepted_at"], "");
    EXPECT_EQ(item["role_name"], "一般用户");
    EXPECT_EQ(item["token_preview"], expired.substr(0, 8));
    // Newest first: the last inserted comes before the first.
    std::vector<std::string> notes;
    for (const auto& i : list) notes.push_back(i["note"]);
    // Only the relative order is checked, because rows from other tests may stand before, between
    // or after these two.
    EXPECT_LT(std::find(notes.begin(), notes.end(), "l-elsewhere"), std::find(notes.begin(), notes.end(), "l-revoked"));

    auto managed = console_of(manager_).get("/api/users/invitations").json();
    for (const auto& i : managed) EXPECT_EQ(i["department_id"], dept_);
    // The manager's list has to be shorter, as "l-elsewhere" lies in a department outside that
    // role's reach.
    EXPECT_LT(managed.size(), list.size());
}

TEST_F(Invitations, TheListHoldsAtMostTwoHundred) {
    // The hashes are plain texts, "bulk1" to "bulk210", which only have to differ from one
    // another; no token leads to these rows. Ten more than the limit are inserted, and they stay
    // in the database for the tests that follow.
    db().exec("INSERT INTO ruvodev_native.org_invitations (org_num, token_hash, department_id, role_id, expires_at, created_by) "
              "SELECT 41, 'bulk' || g, " + std::to_string(dept_) + ", " + std::to_string(member_role_) +
              ", now() + interval '1 day', " + std::to_string(admin_) + " FROM generate_series(1, 210) g");
    EXPECT_EQ(console_of(admin_).get("/api/users/invitations").json().size(), 200u);
}

TEST_F(Invitations, RevokeOnlyAPendingInvitationOfTheActorsReach) {
    auto id_of = [&](const std::string& token) { return invitation(token, "id"); };
    std::string token = insert_invitation({.expires_in = "-2 days"});  // expired but pending: revocable
    Console admin = console_of(admin_);
    auto r = admin.send("POST", "/api/users/invitations/" + id_of(token) + "/revoke", json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    // The whole body is compared, so the field order and the number without quotes count too.
    EXPECT_EQ(r.body, R"({"id":)" + id_of(token) + R"(,"status":"revoked"})");
    // Joining a boolean to text gives "true" in PostgreSQL, so one string covers the state, who
    // revoked it and whether the time was set.
    EXPECT_EQ(invitation(token, "status || '/' || revoked_by || '/' || (revoked_at IS NOT NULL)"),
              "revoked/" + std::to_string(admin_) + "/true");
    // A second revoke is an error and not a quiet success, and the same holds for an accepted
    // invitation below.
    r = admin.send("POST", "/api/users/invitations/" + id_of(token) + "/revoke", json::object());
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, error_body("该邀请已激活或已撤销，无需重复操作"));
    std::string accepted = insert_invitation({.status = "accepted"});
    EXPECT_EQ(admin.send("POST", "/api/users/invitations/" + id_of(accepted) + "/revoke", json::object()).status, 409);
    // Another organisation's invitation answers 404, as if the id did not exist. One of the
    // actor's own organisation but outside its departments answers 403 further down.
    std::string foreign = insert_invitation({.org = 42, .department = org42_dept_, .role = org42_role_});
    r = admin.send("POST", "/api/users/invitations/" + id_of(foreign) + "/revoke", json::object());
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, error_body("邀请记录不存在"));
    std::string elsewhere = insert_invitation({.department = other_dept_});
    r = console_of(manager_).send("POST", "/api/users/invitations/" + id_of(elsewhere) + "/revoke", json::object());
    EXPECT_EQ(r.status, 403);
    // The refusal must also leave the row unchanged.
    EXPECT_EQ(invitation(elsewhere, "status"), "pending");
}

TEST_F(Invitations, LookupTellsEveryStateWithTheRightBranding) {
    auto state = [&](const std::string& token) { return lookup(token).json(); };
    std::string pending = insert_invitation({.target_username = "fixed", .note = "看这里"});
    // The encoded spaces around the token must be decoded and trimmed before the digest is taken,
    // or no row would match.
    auto j = state("%20" + pending + "%20");
    EXPECT_EQ(j["status"], "pending");
    EXPECT_TRUE(j["error"].is_null());
    EXPECT_EQ(j["org_name"], "邀请单位");
    EXPECT_EQ(j["org_code"], "INV41");
    EXPECT_EQ(j["department_name"], "研发中心");
    EXPECT_EQ(j["role_name"], "一般用户");
    EXPECT_EQ(j["target_username"], "fixed");
    EXPECT_EQ(j["note"], "看这里");
    EXPECT_EQ(j["branding"]["title"], "邀请单位门户");
    EXPECT_EQ(j.size(), 11u);

    auto missing = state(std::string(200, 'a'));
    // The branding is copied from the answer itself, so this comparison fixes the other two fields
    // and rules out extra ones; the title is checked on its own below.
    EXPECT_EQ(missing, (json{{"status", "not_found"}, {"error", "邀请链接无效或不存在"},
                             {"branding", missing["branding"]}}));
    // With no invitation there is no organisation to name, so the title from the server's
    // environment appears.
    EXPECT_EQ(missing["branding"]["title"], "测试考勤");
    EXPECT_EQ(state(auth::new_session_token())["status"], "not_found");

    // Revoked takes precedence over expired: both apply to this row.
    EXPECT_EQ(state(insert_invitation({.status = "revoked", .expires_in = "-1 day"}))["error"], "该邀请已被管理员撤销");
    EXPECT_EQ(state(insert_invitation({.max_uses = 3, .used_count = 3}))["status"], "accepted");
    // Expiry and a disabled organisation both apply here, and expiry is reported. The next
    // invitation differs only in being still valid, and then the organisation's state shows.
    auto disabled_and_expired = state(insert_invitation({.org = 42, .department = org42_dept_, .role = org42_role_,
                                                         .expires_in = "-1 minute"}));
    EXPECT_EQ(disabled_and_expired["status"], "expired");
    EXPECT_EQ(disabled_and_expired["error"], "该邀请链接已过期，请联系组织管理员重新生成");
    auto disabled = state(insert_invitation({.org = 42, .department = org42_dept_, .role = org42_role_}));
    EXPECT_EQ(disabled["status"], "org_disabled");
    EXPECT_EQ(disabled["error"], "目标单位已停用登录，暂无法加入");
    // The stored code of organisation 42 is blank, so its number stands in for it.
    EXPECT_EQ(disabled["org_code"], "42");
    EXPECT_EQ(disabled["branding"]["title"], "测试考勤");  // not the organisation's own
    int off_role = insert_role(db(), {.org_num = kOrg, .title = "将停用", .rules = "", .scope = 0});
    std::string role_off = insert_invitation({.role = off_role});
    // The role was active when the invitation was written and is switched off afterwards, so the
    // lookup has to read the role's present state.
    db().exec("UPDATE vorn_common.think_auth_group SET status = 0 WHERE id = " + std::to_string(off_role));
    EXPECT_EQ(state(role_off)["status"], "target_invalid");
    EXPECT_EQ(state(role_off)["error"], "邀请关联的部门或角色已停用，请联系组织管理员重新生成");
}

TEST_F(Invitations, AcceptanceCreatesTheAccountAndUsesTheLinkUp) {
    std::string token = auth::new_session_token();
    auto issued = issue({{"target_username", "Fixed.Login"}, {"target_real_name", "定名"}}).json();
    token = issued["token"];
    // The login name differs from the preset one only in case, and the real name only in outer
    // spaces. Neither counts as a change to a locked field, and the account gets the preset
    // spelling "Fixed.Login".
    auto r = accept("%20" + token + "%20", {{"username", "fixed.LOGIN"}, {"real_name", " 定名 "}, {"phone", " 139 "},
                                        {"email", "me@example.com"}, {"password", kPassword}});
    ASSERT_EQ(r.status, 201) << r.body;
    // Acceptance does not log the new member in.
    EXPECT_FALSE(r.has_header("set-cookie"));
    auto j = r.json();
    int id = j["id"];
    EXPECT_EQ(j, (json{{"ok", true}, {"id", id}, {"username", "Fixed.Login"}, {"real_name", "定名"}, {"org_num", kOrg},
                       {"org_name", "邀请单位"}, {"org_code", "INV41"}}));
    // concat_ws leaves out nulls, which would shift the fields; coalesce keeps card as an empty
    // last field, hence the final bar in the expected text. The nickname repeats the real name,
    // and the oid is that of the organisation.
    EXPECT_EQ(db().scalar("SELECT concat_ws('|', username, real_name, nickname, phone, email, department_id, groupid, "
                          "resetting_code, oid, coalesce(card, '')) FROM vorn_common.think_admin WHERE id = " +
                          std::to_string(id)),
              "Fixed.Login|定名|定名|139|me@example.com|" + std::to_string(dept_) + "|" + std::to_string(member_role_) +
                  "|0|oid-41|");
    // With a single use allowed, the first acceptance changes the stored status itself, not just
    // the derived one.
    EXPECT_EQ(invitation(token, "status || '/' || used_count || '/' || accepted_user_id"), "accepted/1/" + std::to_string(id));
    // The invitee had no session, so the new account is recorded as both the actor and the
    // resource.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'users.invite_accept' AND actor = " +
                          std::to_string(id) + " AND resource_id = " + std::to_string(id)),
              "1");
    auto listed = console_of(admin_).get("/api/users/invitations").json();
    for (const auto& i : listed)
        if (i["id"] == issued["id"]) {
            EXPECT_EQ(i["status"], "accepted");
            EXPECT_EQ(i["accepted_username"], "Fixed.Login");
            EXPECT_EQ(i["accepted_user_name"], "定名");
        }
    r = accept(token, {{"username", "another"}, {"real_name", "x"}, {"password", kPassword}});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, coded("INVITATION_ALREADY_USED", "该邀请已被使用，请直接登录"));
}

TEST_F(Invitations, AcceptanceRefusesWithItsCodes) {
    json good{{"username", "free.name"}, {"real_name", "自由"}, {"password", kPassword}};
    // Copies the valid body and replaces single fields, leaving good itself unchanged for the
    // other cases.
    auto with = [&](const json& extra) {
        json b = good;
        b.update(extra);
        return b;
    };
    // No row exists for this token. With a bad phone, email or password it answers 400, and with a
    // valid body 404, which shows that those three checks run before the link is looked up.
    std::string unknown = auth::new_session_token();
    struct Case {
        std::string token;
        json body;
        int status;
        std::string answer;
    };
    // The initialiser inserts the invitations for all cases before the first request is sent, and
    // each has a row of its own, so no case uses up another's link. Organisation 77 was never
    // inserted; it shares the code ORG_DISABLED with organisation 42 but has its own message.
    std::vector<Case> cases{
        {std::string(129, 'a'), good, 404, coded("INVITATION_NOT_FOUND", "邀请链接无效或不存在")},
        {unknown, with({{"phone", std::string(21, '1')}}), 400, coded("INVALID_INPUT", "联系电话不能超过 20 个字符")},
        {unknown, with({{"email", "a@b"}}), 400, coded("INVALID_INPUT", "电子邮箱格式不正确或超过 75 个字符")},
        {unknown, with({{"email", "a b@c.d"}}), 400, coded("INVALID_INPUT", "电子邮箱格式不正确或超过 75 个字符")},
        {unknown, with({{"password", "short"}}), 400, coded("INVALID_PASSWORD", "初始密码须至少 10 个字符且不超过 72 字节")},
        {unknown, good, 404, coded("INVITATION_NOT_FOUND", "邀请链接无效或不存在")},
        {insert_invitation({.status = "revoked"}), good, 410, coded("INVITATION_REVOKED", "该邀请已被管理员撤销")},
        {insert_invitation({.max_uses = 2, .used_count = 2}), good, 409, coded("INVITATION_ALREADY_USED", "该邀请已被使用，请直接登录")},
        {insert_invitation({.expires_in = "-1 second"}), good, 410, coded("INVITATION_EXPIRED", "该邀请链接已过期，无法激活")},
        {insert_invitation({.org = 42, .department = org42_dept_, .role = org42_role_}), good, 403,
         coded("ORG_DISABLED", "目标单位已停用登录，暂无法加入")},
        {insert_invitation({.org = 77}), good, 403, coded("ORG_DISABLED", "目标单位不存在或已停用，无法加入")},
        {insert_invitation({.target_username = "locked"}), good, 400, coded("INVITATION_FIELD_LOCKED", "此邀请已指定登录账号，无法更改")},
        {insert_invitation({.target_real_name = "定名"}), with({{"real_name", "别名"}}), 400,
         coded("INVITATION_FIELD_LOCKED", "此邀请已指定成员姓名，无法更改")},
        {insert_invitation({}), with({{"username", ""}}), 400, coded("INVALID_INPUT", "请填写有效的登录账号")},
        {insert_invitation({}), with({{"real_name", std::string(121, 'r')}}), 400, coded("INVALID_INPUT", "请填写有效的姓名（不超过 120 字）")},
        {insert_invitation({.department = off_dept_}), good, 400, coded("TARGET_INVALID", "所选部门已停用或不可用，请重新选择")},
    };
    for (const auto& c : cases) {
        auto r = accept(c.token, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_EQ(r.body, c.answer) << c.body.dump();
    }
    // Most cases ask for this login name, so a single account slipping through would show here.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM vorn_common.think_admin WHERE username = 'free.name'"), "0");

    // Without the action header the layer refuses before the route: a plain error, no code.
    auto r = client().send_json("POST", "/api/invitations/" + insert_invitation({}) + "/accept", good);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, error_body("当前账号没有此权限"));
    // A login name that a present account holds keeps the link's use.
    insert_user(db(), {.org_num = kOrg, .username = "Held.Name"});
    std::string token = insert_invitation({});
    // The existing account is "Held.Name", so the comparison must ignore case, as it does when
    // issuing.
    r = accept(token, with({{"username", "held.name"}}));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, coded("USERNAME_TAKEN", "该登录账号在本单位已被使用，请更换账号"));
    // The count must stay at zero so that the invitee can try again with another name.
    EXPECT_EQ(invitation(token, "used_count"), "0");
    // A role switched off after the issue.
    int off_role = insert_role(db(), {.org_num = kOrg, .title = "已停用", .rules = "", .scope = 0, .status = 0});
    r = accept(insert_invitation({.role = off_role}), good);
    // The code is the same as for a switched-off department, and only the message tells the two
    // apart.
    EXPECT_EQ(r.body, coded("TARGET_INVALID", "所选角色已停用或不可用，请联系组织管理员"));
}

TEST_F(Invitations, AReadOnlySessionMayStillAccept) {
    int readonly_role = insert_role(db(), {.org_num = kOrg, .title = "只读", .rules = "30", .scope = 2, .readonly = true});
    int reader = insert_user(db(), {.org_num = kOrg, .username = "inv.reader", .role_id = readonly_role});
    // Goes through the reader's own session instead of accept, which sends none. The role's
    // read-only mark must not block this one write.
    auto r = console_of(reader).send("POST", "/api/invitations/" + insert_invitation({}) + "/accept",
                                     {{"username", "from.reader"}, {"real_name", "读者"}, {"password", kPassword}});
    EXPECT_EQ(r.status, 201) << r.body;
}

TEST_F(Invitations, TwoAcceptancesOfOneLinkMakeOneAccount) {
    std::string token = insert_invitation({});
    // The async policy forces a thread of its own; the default policy could delay each call until
    // get and run them one after the other. The lambdas reach only the server's client and not the
    // shared database object.
    auto one = std::async(std::launch::async, [&] {
        return accept(token, {{"username", "race.one"}, {"real_name", "一"}, {"password", kPassword}});
    });
    auto two = std::async(std::launch::async, [&] {
        return accept(token, {{"username", "race.two"}, {"real_name", "二"}, {"password", kPassword}});
    });
    std::vector<int> statuses{one.get().status, two.get().status};
    // Either request may win, so the statuses are sorted before they are compared.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{201, 409}));
    // The loser must leave no account behind, so creating the account and using up the link have
    // to succeed or fail together.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM vorn_common.think_admin WHERE username IN ('race.one', 'race.two')"), "1");
}

}  // namespace
}  // namespace tessaro::testing
