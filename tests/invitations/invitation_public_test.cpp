// The invitee's lookup and acceptance of an invitation link through the real server, without a login.
#include "invitations/invitations_server.hpp"

#include <future>

namespace tessaro::testing {
namespace {


// Follows an invitation link from the invitee's side. Lookup reports the state of a link as data,
// with an error text and the branding to show, while acceptance turns a usable link into an
// account or refuses with a status and a code. Links mostly come from insert_invitation, which can
// set any combination of status, uses, expiry and target; one test starts from a really issued
// link. The last two tests accept from a read-only session and from two threads at once.
TEST_F(Invitations, LookupTellsEveryStateWithTheRightBranding) {
    auto state = [&](const std::string& token) { return lookup(token).json(); };
    std::string pending = insert_invitation({.target_username = "fixed", .note = "看这里"});
    // The encoded spaces reach the server as part of the token and must be trimmed before the link
    // is looked up.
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
    // The branding is taken from the answer itself, so this comparison fixes the set of keys and
    // the other two values; the title is checked on the next line.
    EXPECT_EQ(missing, (json{{"status", "not_found"}, {"error", "邀请链接无效或不存在"},
                             {"branding", missing["branding"]}}));
    EXPECT_EQ(missing["branding"]["title"], "测试考勤");
    // A token of the right form that belongs to no row is told the same as the overlong one above.
    EXPECT_EQ(state(auth::new_session_token())["status"], "not_found");

    // The link is also expired, yet the answer names the revocation, so that state is decided
    // first.
    EXPECT_EQ(state(insert_invitation({.status = "revoked", .expires_in = "-1 day"}))["error"], "该邀请已被管理员撤销");
    EXPECT_EQ(state(insert_invitation({.max_uses = 3, .used_count = 3}))["status"], "accepted");
    // Organisation 42 is switched off and this link is expired too. The expiry is reported; only
    // the unexpired link below shows org_disabled.
    auto disabled_and_expired = state(insert_invitation({.org = 42, .department = org42_dept_, .role = org42_role_,
                                                         .expires_in = "-1 minute"}));
    EXPECT_EQ(disabled_and_expired["status"], "expired");
    EXPECT_EQ(disabled_and_expired["error"], "该邀请链接已过期，请联系组织管理员重新生成");
    auto disabled = state(insert_invitation({.org = 42, .department = org42_dept_, .role = org42_role_}));
    EXPECT_EQ(disabled["status"], "org_disabled");
    EXPECT_EQ(disabled["error"], "目标单位已停用登录，暂无法加入");
    EXPECT_EQ(disabled["org_code"], "42");
    EXPECT_EQ(disabled["branding"]["title"], "测试考勤");  // not the organisation's own
    int off_role = insert_role(db(), {.org_num = kOrg, .title = "将停用", .rules = "", .scope = 0});
    std::string role_off = insert_invitation({.role = off_role});
    // The role is switched off after the link was made, so the lookup must judge the target as it
    // is now and not as it was at the issue.
    db().exec("UPDATE vorn_common.think_auth_group SET status = 0 WHERE id = " + std::to_string(off_role));
    EXPECT_EQ(state(role_off)["status"], "target_invalid");
    EXPECT_EQ(state(role_off)["error"], "邀请关联的部门或角色已停用，请联系组织管理员重新生成");
}

TEST_F(Invitations, AcceptanceCreatesTheAccountAndUsesTheLinkUp) {
    std::string token = auth::new_session_token();
    auto issued = issue({{"target_username", "Fixed.Login"}, {"target_real_name", "定名"}}).json();
    token = issued["token"];
    // The login name differs from the preset one only in case, which a locked field allows. The
    // account then gets the preset spelling, Fixed.Login, not the one typed here. The spaces
    // around the name and the phone are trimmed.
    auto r = accept("%20" + token + "%20", {{"username", "fixed.LOGIN"}, {"real_name", " 定名 "}, {"phone", " 139 "},
                                        {"email", "me@example.com"}, {"password", kPassword}});
    ASSERT_EQ(r.status, 201) << r.body;
    // Accepting does not log the invitee in.
    EXPECT_FALSE(r.has_header("set-cookie"));
    auto j = r.json();
    int id = j["id"];
    EXPECT_EQ(j, (json{{"ok", true}, {"id", id}, {"username", "Fixed.Login"}, {"real_name", "定名"}, {"org_num", kOrg},
                       {"org_name", "邀请单位"}, {"org_code", "INV41"}}));
    // concat_ws leaves out nulls together with their separator, so coalesce keeps the place of an
    // empty card: the expected text ends in a bar. The nickname is filled from the real name.
    EXPECT_EQ(db().scalar("SELECT concat_ws('|', username, real_name, nickname, phone, email, department_id, groupid, "
                          "resetting_code, oid, coalesce(card, '')) FROM vorn_common.think_admin WHERE id = " +
                          std::to_string(id)),
              "Fixed.Login|定名|定名|139|me@example.com|" + std::to_string(dept_) + "|" + std::to_string(member_role_) +
                  "|0|oid-41|");
    EXPECT_EQ(invitation(token, "status || '/' || used_count || '/' || accepted_user_id"), "accepted/1/" + std::to_string(id));
    // The new account is both the actor and the resource of its own audit entry, since nobody is
    // logged in.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'users.invite_accept' AND actor = " +
                          std::to_string(id) + " AND resource_id = " + std::to_string(id)),
              "1");
    auto listed = console_of(admin_).get("/api/users/invitations").json();
    // The row is found by its id because the list may hold invitations from elsewhere.
    for (const auto& i : listed)
        if (i["id"] == issued["id"]) {
            EXPECT_EQ(i["status"], "accepted");
            EXPECT_EQ(i["accepted_username"], "Fixed.Login");
            EXPECT_EQ(i["accepted_user_name"], "定名");
        }
    // The name is a new one, so the refusal can come only from the spent link.
    r = accept(token, {{"username", "another"}, {"real_name", "x"}, {"password", kPassword}});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, coded("INVITATION_ALREADY_USED", "该邀请已被使用，请直接登录"));
}

TEST_F(Invitations, AcceptanceRefusesWithItsCodes) {
    json good{{"username", "free.name"}, {"real_name", "自由"}, {"password", kPassword}};
    // Each case names just the fields it changes; update overwrites those in a copy, so good stays
    // valid for the next case.
    auto with = [&](const json& extra) {
        json b = good;
        b.update(extra);
        return b;
    };
    // A token without a row shows the order of the checks: a bad phone, email or password is
    // answered 400 even though the link does not exist, and only a good body gets 404.
    std::string unknown = auth::new_session_token();
    struct Case {
        std::string token;
        json body;
        int status;
        std::string answer;
    };
    // All the links are inserted while this list is built, before the first acceptance. Revoked
    // and expired links answer 410, a used one 409. Organisation 77 shares the code ORG_DISABLED
    // with organisation 42 but has its own text. A preset login or real name refuses a different
    // value with INVITATION_FIELD_LOCKED.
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
    // None of the refused cases that sent this name may have left an account behind.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM vorn_common.think_admin WHERE username = 'free.name'"), "0");

    // Without the action header the layer refuses before the route: a plain error, no code.
    auto r = client().send_json("POST", "/api/invitations/" + insert_invitation({}) + "/accept", good);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, error_body("当前账号没有此权限"));
    // A login name that a present account holds keeps the link's use.
    insert_account(db(), {.org_num = kOrg, .username = "Held.Name"});
    std::string token = insert_invitation({});
    // The held name is written Held.Name, so the clash is found without regard to case.
    r = accept(token, with({{"username", "held.name"}}));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, coded("USERNAME_TAKEN", "该登录账号在本单位已被使用，请更换账号"));
    // The refusal must not count as a use, or the invitee could not try again with another name.
    EXPECT_EQ(invitation(token, "used_count"), "0");
    // A role switched off after the issue.
    int off_role = insert_role(db(), {.org_num = kOrg, .title = "已停用", .rules = "", .scope = 0, .status = 0});
    // The code is the same as for a switched-off department in the table; only the text tells that
    // it is the role.
    r = accept(insert_invitation({.role = off_role}), good);
    EXPECT_EQ(r.body, coded("TARGET_INVALID", "所选角色已停用或不可用，请联系组织管理员"));
}

TEST_F(Invitations, AReadOnlySessionMayStillAccept) {
    // The session belongs to an account whose role is read-only. Accepting is a POST that writes,
    // so 201 shows that this route is exempt from the restriction.
    int readonly_role = insert_role(db(), {.org_num = kOrg, .title = "只读", .rules = "30", .scope = 2, .readonly = true});
    int reader = insert_account(db(), {.org_num = kOrg, .username = "inv.reader", .role_id = readonly_role});
    auto r = console_of(reader).send("POST", "/api/invitations/" + insert_invitation({}) + "/accept",
                                     {{"username", "from.reader"}, {"real_name", "读者"}, {"password", kPassword}});
    EXPECT_EQ(r.status, 201) << r.body;
}

// The two requests ask for different login names, so a clash of names cannot be what stops the
// second; only the single use of the link can.
TEST_F(Invitations, TwoAcceptancesOfOneLinkMakeOneAccount) {
    std::string token = insert_invitation({});
    // launch::async starts each request on its own thread. The default policy may put a call off
    // until get(), and the two would then run one after the other.
    auto one = std::async(std::launch::async, [&] {
        return accept(token, {{"username", "race.one"}, {"real_name", "一"}, {"password", kPassword}});
    });
    auto two = std::async(std::launch::async, [&] {
        return accept(token, {{"username", "race.two"}, {"real_name", "二"}, {"password", kPassword}});
    });
    std::vector<int> statuses{one.get().status, two.get().status};
    // Either request may win, so the statuses are sorted before the comparison.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{201, 409}));
    // The count catches a loser that was answered 409 but had already written its account.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM vorn_common.think_admin WHERE username IN ('race.one', 'race.two')"), "1");
}

}  // namespace
}  // namespace tessaro::testing
