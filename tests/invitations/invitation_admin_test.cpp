// Issue, list and revoke of invitation links through the real server.
#include "invitations/invitations_server.hpp"

#include <map>
#include <regex>

namespace tessaro::testing {
namespace {


// Exercises the administrator's side of invitations against a database that the tests also read
// and write directly. issue() goes through the HTTP route, while insert_invitation sets up rows in
// states that a fresh issue does not give, such as revoked, used up or expired. invitation(token,
// expression) then reads a stored row back through an SQL expression, so a test can compare the
// answer with what was kept. The list and revoke tests also compare an administrator's reach with
// that of a department manager.
TEST_F(Invitations, IssueAnswersTheTokenOnceAndStoresOnlyItsDigest) {
    // The spaces around the values must be gone in the answer, while the capitals of the login
    // name stay as typed.
    auto r = issue({{"target_username", "  New.Person "}, {"target_real_name", " 新成员 "}, {"note", " 欢迎 "}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    std::string token = j["token"];
    // Each half is 12 + 1 + 3 + 1 + 15 = 32 hex digits, the form of a version 4 UUID without
    // hyphens, so a token has 64 characters.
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
    // Renaming the table makes the read of the organisation's name fail inside the server without
    // touching any rows.
    db().exec("ALTER TABLE ruvodev_native.org_lifecycle RENAME TO org_lifecycle_away");
    auto r = issue();
    // The table gets its name back before anything is checked, because the last issue in this test
    // needs it.
    db().exec("ALTER TABLE ruvodev_native.org_lifecycle_away RENAME TO org_lifecycle");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, error_body("数据操作失败"));
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.org_invitations"), before);
    // The same request succeeds once the table is back, which ties the 500 to the missing name and
    // not to the request.
    EXPECT_EQ(issue().status, 200);
}

// Values that must pass come first, then a table of refusals that each change one field, then the
// callers' rights.
TEST_F(Invitations, IssueChecksItsInputInOrder) {
    // A deleted account does not hold its login name: an invitation for left.already is accepted
    // below.
    int deleted = insert_account(db(), {.org_num = kOrg, .username = "left.already", .is_delete = 1});
    (void)deleted;
    // This account is present, so its name is taken. The last case asks for taken.NAME and still
    // gets 409, so the comparison ignores case.
    insert_account(db(), {.org_num = kOrg, .username = "Taken.Name"});
    EXPECT_EQ(issue({{"expires_in_hours", 720}}).status, 200);
    // A name of spaces alone is trimmed to nothing and counts as no preset, not as an invalid one.
    EXPECT_EQ(issue({{"target_username", "   "}}).json()["target_username"], "");
    // 360 spaces and one letter pass a limit of 120 characters, so the length is measured after
    // trimming.
    EXPECT_EQ(issue({{"target_real_name", std::string(120 * 3, ' ') + "x"}}).status, 200);
    // Each of these characters takes three bytes in UTF-8, so the 360 bytes pass only because the
    // limit counts characters. One more character is refused in the table.
    std::string name120;
    for (int i = 0; i < 120; ++i) name120 += "名";
    EXPECT_EQ(issue({{"target_real_name", name120}}).status, 200);
    EXPECT_EQ(issue({{"target_username", "left.already"}}).status, 200);
    struct Case {
        json extra;
        int status;
        std::string message;
    };
    // The values sit just past their limits: 0 and 721 hours, 121 characters of name, 241 of note.
    // U+0085 is a control character outside ASCII, so a check of the ASCII range alone would miss
    // it. A department of another organisation gets the same text as one that is switched off.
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
    auto r = issue({{"department", other_dept_}}, manager_);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, error_body("当前账号没有此权限"));
    int plain = insert_account(db(), {.org_num = kOrg, .username = "inv.plain", .role_id = member_role_});
    EXPECT_EQ(issue({}, plain).status, 403);
    // The action header is present but there is no login, so the answer is 401 and not the 403 of
    // a known account without the right.
    EXPECT_EQ(client().send_json("POST", "/api/users/invitations", issue_body(), {{"x-meeting-action", "1"}}).status, 401);
}

TEST_F(Invitations, TheListShowsDerivedStatesNewestFirstWithinTheActorsDepartments) {
    // This row is both revoked and past its expiry; the list must say revoked, so the stored
    // status wins over the date.
    std::string revoked = insert_invitation({.status = "revoked", .note = "l-revoked", .expires_in = "-1 day"});
    // No status is given here: accepted is derived from two uses out of two.
    std::string used_up = insert_invitation({.note = "l-usedup", .max_uses = 2, .used_count = 2});
    std::string expired = insert_invitation({.note = "l-expired", .expires_in = "-1 hour"});
    // Inserted last, and in a department that the manager does not run; both the order check and
    // the manager's shorter list rest on this row.
    std::string elsewhere = insert_invitation({.department = other_dept_, .note = "l-elsewhere"});
    auto all = console_of(admin_).get("/api/users/invitations");
    ASSERT_EQ(all.status, 200) << all.body;
    auto list = all.json();
    ASSERT_TRUE(list.is_array());
    std::map<std::string, json> by_note;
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
    // Together with the 16 names above, the count shows that an item has no further fields. A new
    // field in the answer needs both places changed.
    EXPECT_EQ(item.size(), 16u);
    EXPECT_EQ(item["creator_name"], "邀请管理员");
    EXPECT_EQ(item["accepted_at"], "");
    EXPECT_EQ(item["role_name"], "一般用户");
    EXPECT_EQ(item["token_preview"], expired.substr(0, 8));
    // Newest first: the last inserted comes before the first.
    std::vector<std::string> notes;
    for (const auto& i : list) notes.push_back(i["note"]);
    EXPECT_LT(std::find(notes.begin(), notes.end(), "l-elsewhere"), std::find(notes.begin(), notes.end(), "l-revoked"));

    auto managed = console_of(manager_).get("/api/users/invitations").json();
    // The administrator's list holds at least the l-elsewhere row more, so the manager's list must
    // be strictly shorter.
    for (const auto& i : managed) EXPECT_EQ(i["department_id"], dept_);
    EXPECT_LT(managed.size(), list.size());
}

TEST_F(Invitations, TheListHoldsAtMostTwoHundred) {
    // 210 rows exceed the limit on their own, whatever other tests have left in the table. The
    // number g makes each token_hash distinct.
    db().exec("INSERT INTO ruvodev_native.org_invitations (org_num, token_hash, department_id, role_id, expires_at, created_by) "
              "SELECT 41, 'bulk' || g, " + std::to_string(dept_) + ", " + std::to_string(member_role_) +
              ", now() + interval '1 day', " + std::to_string(admin_) + " FROM generate_series(1, 210) g");
    EXPECT_EQ(console_of(admin_).get("/api/users/invitations").json().size(), 200u);
}

TEST_F(Invitations, RevokeOnlyAPendingInvitationOfTheActorsReach) {
    // The revoke route takes the row's id, while the tests hold only the token.
    auto id_of = [&](const std::string& token) { return invitation(token, "id"); };
    std::string token = insert_invitation({.expires_in = "-2 days"});  // expired but pending: revocable
    Console admin = console_of(admin_);
    auto r = admin.send("POST", "/api/users/invitations/" + id_of(token) + "/revoke", json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    // The body is compared as text, which also fixes the order of the keys and the id as a bare
    // number.
    EXPECT_EQ(r.body, R"({"id":)" + id_of(token) + R"(,"status":"revoked"})");
    EXPECT_EQ(invitation(token, "status || '/' || revoked_by || '/' || (revoked_at IS NOT NULL)"),
              "revoked/" + std::to_string(admin_) + "/true");
    // Revoking is not repeatable: the second call meets a row that is no longer pending and gets
    // 409.
    r = admin.send("POST", "/api/users/invitations/" + id_of(token) + "/revoke", json::object());
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, error_body("该邀请已激活或已撤销，无需重复操作"));
    std::string accepted = insert_invitation({.status = "accepted"});
    EXPECT_EQ(admin.send("POST", "/api/users/invitations/" + id_of(accepted) + "/revoke", json::object()).status, 409);
    // An invitation of another organisation is answered as if it did not exist, with 404. One of
    // the manager's own organisation but outside the managed departments gets 403 below.
    std::string foreign = insert_invitation({.org = 42, .department = org42_dept_, .role = org42_role_});
    r = admin.send("POST", "/api/users/invitations/" + id_of(foreign) + "/revoke", json::object());
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, error_body("邀请记录不存在"));
    std::string elsewhere = insert_invitation({.department = other_dept_});
    r = console_of(manager_).send("POST", "/api/users/invitations/" + id_of(elsewhere) + "/revoke", json::object());
    EXPECT_EQ(r.status, 403);
    // The refused call must leave the row as it was.
    EXPECT_EQ(invitation(elsewhere, "status"), "pending");
}

}  // namespace
}  // namespace tessaro::testing
