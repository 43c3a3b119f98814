// Switching accounts on and off and resetting initial passwords through the real server.
#include <future>

#include "core/auth/password.hpp"
#include "users/people_server.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

// Switches accounts on and off and resets passwords over HTTP, then checks the stored flags,
// sessions and audit entries. Each test gets its own organisation with an administrator, a plain
// member and a role for managing the member's department. Requests run through consoles signed in
// as the acting account, while direct SQL sets up states such as a disabled administrator or a
// leftover session. The tests also cover who may act on whom, and the rule that an organisation
// keeps a usable administrator even under simultaneous requests.
class AvailabilityRoutes : public PeopleRoutes {
protected:
    void SetUp() override {
        org_ = next_org_++;
        dept_ = insert_department(db(), {.org_num = org_});
        admin_ = administrator(org_, "1,30", &admin_role_);
        plain_ = insert_role(db(), {.org_num = org_, .title = "员工", .rules = "1", .scope = 0});
        user_ = member(org_, "member", plain_, dept_);
        manager_role_ = insert_role(db(), {.org_num = org_, .title = "部门管理", .rules = "1,30", .scope = 1,
                                           .managed = std::to_string(dept_)});
    }
    HttpResult set(const Console& c, int user, bool enabled) {
        return c.send("PUT", "/api/users/" + std::to_string(user) + "/availability", json{{"enabled", enabled}});
    }
    HttpResult reset(const Console& c, int user, const std::string& password) {
        return c.send("PUT", "/api/users/" + std::to_string(user) + "/password", json{{"password", password}});
    }
    static inline int next_org_ = 230;
    int org_, dept_, admin_, admin_role_, plain_, user_, manager_role_;
};

TEST_F(AvailabilityRoutes, SwitchingOffAndOnSignsOutAndIsAudited) {
    auto console = console_of(admin_);
    // Signs the member in so that there is a session to end; without it, the zero below would
    // prove nothing.
    console_of(user_);
    auto off = set(console, user_, false);
    ASSERT_EQ(off.status, 200) << off.body;
    EXPECT_EQ(off.body, json({{"enabled", false}, {"id", user_}}).dump());
    // The column reads the other way round from its name: 0 is switched off and 1 is usable.
    EXPECT_EQ(account(user_, "disable"), "0");
    EXPECT_EQ(sessions(user_), "0");
    // Asking for the state an account already has is a conflict, not a silent success.
    auto again = set(console, user_, false);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, error_body("账号状态已变化或不可操作，请刷新后核对"));
    // Inserted by hand, because switching the account off has already removed its sessions and the
    // next check needs one.
    db().exec("INSERT INTO ruvodev_native.sessions (key, uid, until) VALUES ('leftover', " + std::to_string(user_) +
              ", now() + interval '1 hour')");
    EXPECT_EQ(set(console, user_, true).status, 200);
    EXPECT_EQ(sessions(user_), "0") << "switching on ends sessions too";
    EXPECT_EQ(set(console, user_, true).status, 409);
    std::string u = std::to_string(user_);
    // The two refused repeats add no entries.
    EXPECT_EQ(audit(org_), "users.disable:" + u + ",users.enable:" + u);
    // A one-element array holds the value too.
    EXPECT_EQ(console.send("PUT", "/api/users/" + u + "/availability", json::array({false})).status, 200);
}

TEST_F(AvailabilityRoutes, TheLastUsableAdministratorIsKept) {
    int second_admin = insert_account(db(), {.org_num = org_, .username = "a2", .role_id = admin_role_});
    EXPECT_EQ(set(console_of(admin_), second_admin, false).status, 200) << "the actor remains usable";
    // An actor who administers only through an extra role is no usable administrator: with nobody
    // else left, no account at all may be switched off.
    int acting = member(org_, "extra-admin", plain_, dept_);
    add_extra_role(db(), acting, admin_role_, org_);
    db().exec("UPDATE vorn_common.think_admin SET disable = 0 WHERE id = " + std::to_string(admin_));
    // The target is a plain member, so switching it off would not change the number of
    // administrators. The guard still refuses, because it looks at who is left in the
    // organisation.
    auto refused = set(console_of(acting), user_, false);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, error_body("操作将导致组织失去最后一位可用系统管理员，已拦截"));
    EXPECT_EQ(account(user_, "disable"), "1");
    EXPECT_EQ(set(console_of(acting), second_admin, true).status, 200) << "switching on runs no guard";
    // The same request passes now that second_admin is usable again.
    EXPECT_EQ(set(console_of(acting), user_, false).status, 200);
}

// Two administrators switching each other off at the same moment: one of them stays usable.
TEST_F(AvailabilityRoutes, ConcurrentSwitchOffsKeepOneAdministrator) {
    for (int round = 0; round < 4; ++round) {
        // Gives each round an organisation of its own: with org_ 232, the rounds use 3220 to 3223.
        // The factor of ten keeps neighbouring values of org_ from overlapping as long as there
        // are at most ten rounds.
        const int org = 900 + round + 10 * org_;
        int role = insert_role(db(), {.org_num = org, .rules = "1,30", .scope = 2});
        int a = insert_account(db(), {.org_num = org, .username = "a", .role_id = role});
        int b = insert_account(db(), {.org_num = org, .username = "b", .role_id = role});
        // Both sign in before the threads start, so neither switch-off can block the other's
        // sign-in.
        auto as_a = console_of(a), as_b = console_of(b);
        auto first = std::async(std::launch::async, [&] { return set(as_a, b, false).status; });
        auto second = std::async(std::launch::async, [&] { return set(as_b, a, false).status; });
        int sa = first.get(), sb = second.get();
        // Exactly one may succeed. The status of the loser is left open and printed on failure.
        EXPECT_EQ((sa == 200) + (sb == 200), 1) << sa << " " << sb;
        EXPECT_EQ(db().scalar("SELECT count(*) FROM vorn_common.think_admin WHERE org_num = " + std::to_string(org) +
                              " AND disable = 1"),
                  "1");
    }
}

TEST_F(AvailabilityRoutes, WhoMayActOnWhichAccount) {
    auto console = console_of(admin_);
    auto manager = console_of(member(org_, "mgr", manager_role_, dept_));
    int built_in = insert_account(db(), {.org_num = org_, .username = "builtin", .role_id = plain_, .department_id = dept_,
                                         .default_code = 1});
    // Each row holds the expected status for switching off and for a password reset. For the
    // administrator, built-in and missing accounts give 409 on the first and 403 on the second; a
    // manager gets 403 for both, so the answer does not tell a missing account from a built-in
    // one.
    struct Case {
        const Console* who;
        int target;
        int availability;
        int password;
        const char* story;
    } cases[] = {{&console, admin_, 403, 403, "one's own account"},
                 {&console, built_in, 409, 403, "a built-in account"},
                 {&console, 999999, 409, 403, "a missing account"},
                 {&manager, 999999, 403, 403, "a manager and a missing account"},
                 {&manager, built_in, 403, 403, "a manager and a built-in account"}};
    for (const auto& c : cases) {
        EXPECT_EQ(set(*c.who, c.target, false).status, c.availability) << c.story;
        EXPECT_EQ(reset(*c.who, c.target, "new-password-1").status, c.password) << c.story;
    }
    EXPECT_EQ(set(manager, user_, false).status, 200) << "a manager and a plain member of the department";
    // The member was switched off on the line before, and the manager can still reset the
    // password.
    EXPECT_EQ(reset(manager, user_, "new-password-1").status, 200);
}

TEST_F(AvailabilityRoutes, APasswordResetMarksTheAccountAndEndsItsSessions) {
    auto console = console_of(admin_);
    console_of(user_);
    // 25 characters of three bytes make 75 bytes: long enough in characters, but over the limit of
    // 72 bytes.
    std::string twenty_five;
    for (int i = 0; i < 25; ++i) twenty_five += "字";
    for (const std::string& password : {std::string("123456789"), twenty_five}) {
        auto refused = reset(console, user_, password);
        EXPECT_EQ(refused.body, error_body("初始密码须至少 10 个字符且不超过 72 字节")) << password;
    }
    // Nine characters and two spaces make 11. Trimming would leave 9 and cause a refusal, so
    // acceptance shows that the spaces count, and the check against the stored hash shows that
    // they are kept.
    auto r = reset(console, user_, " 新的初始密码十个字 ");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, json({{"id", user_}}).dump());
    EXPECT_EQ(account(user_, "resetting_code"), "1");
    EXPECT_TRUE(auth::verify_password_now(" 新的初始密码十个字 ", account(user_, "password")));
    EXPECT_EQ(sessions(user_), "0");
    EXPECT_EQ(audit(org_), "users.reset_password:" + std::to_string(user_));
    // The member must change the password before anything else.
    EXPECT_EQ(console_of(user_).get("/api/users/roles").body, error_body("当前账号须先修改密码"));

    // A switched-off account may be reset and stays off.
    db().exec("UPDATE vorn_common.think_admin SET disable = 0 WHERE id = " + std::to_string(user_));
    EXPECT_EQ(reset(console, user_, "another-password").status, 200);
    EXPECT_EQ(account(user_, "disable"), "0");
}

TEST_F(AvailabilityRoutes, APasswordResetNeedsEveryActiveRoleInRange) {
    auto console = console_of(admin_);
    // Rule 99 is not among the administrator's rules 1 and 30. The second role has the same rules
    // but is switched off, so the two differ in status alone.
    int wider = insert_role(db(), {.org_num = org_, .title = "宽", .rules = "1,99", .scope = 0});
    int wider_off = insert_role(db(), {.org_num = org_, .title = "宽停", .rules = "1,99", .scope = 0, .status = 0});
    add_extra_role(db(), user_, wider_off, org_);
    EXPECT_EQ(reset(console, user_, "a-good-password").status, 200) << "a switched-off extra role does not count";
    add_extra_role(db(), user_, wider, org_);
    EXPECT_EQ(reset(console, user_, "a-good-password").body, error_body("当前账号没有此权限"));
    // Clears the extra roles so that the next refusal can come from the primary role's status and
    // nothing else.
    db().exec("DELETE FROM ruvodev_native.user_roles WHERE user_id = " + std::to_string(user_));
    db().exec("UPDATE vorn_common.think_auth_group SET status = 0 WHERE id = " + std::to_string(plain_));
    EXPECT_EQ(reset(console, user_, "a-good-password").status, 403) << "the primary role is switched off";
}

}  // namespace
}  // namespace tessaro::testing
