// Enabling, disabling and deleting roles through the real server.
#include <gtest/gtest.h>

#include <functional>

#include "role_api.hpp"

namespace tessaro::testing {
namespace {

// Sends role state changes to the running server over HTTP and checks both the reply and what the
// database holds afterwards. Each test makes its own organisations and roles, so audit rows and
// settings can be compared exactly per organisation. Situations the endpoint must react to, such
// as invitations, default role settings and sessions, are written straight into the tables, and
// the request follows. A refusal is checked for its exact text and, in most tests, for having left
// the role as it was.
class RoleState : public RoleApi {
protected:
    // Reads the role's version at the moment of the call, so the request is current and a refusal
    // comes from the rule under test. A test that wants an outdated version has to build the
    // request itself.
    static HttpResult change(const Org& org, std::int32_t role, const std::string& action) {
        return call(org.admin_token, "POST", "/api/roles/" + std::to_string(role) + "/state",
                    Json{{"action", action}, {"version", version_of(role)}});
    }
    // Tells three situations apart: the number as text, 'null' for a row whose status is NULL, and
    // an empty text when no row has the id.
    static std::string status_of(std::int32_t role) {
        return q("SELECT coalesce(status::text, 'null') FROM vorn_common.think_auth_group WHERE id=" + std::to_string(role));
    }
    // Relies on the coalesce in status_of: a role with a NULL status gives 'null', so it still
    // counts as existing.
    static bool exists(std::int32_t role) { return status_of(role) != ""; }
    // The expiry is put into the statement as an SQL expression, not as quoted text, so callers
    // pass something like now() + interval '1 day'. max_uses is fixed at 1: used = 0 leaves the
    // invitation open and used = 1 uses it up. The counter keeps token hashes apart; the first
    // call, for organisation 7, gives 'hash-7-1'.
    static void invite(const Org& org, std::int32_t role, const std::string& state, int used, const std::string& expires) {
        static int n = 0;
        db().exec("INSERT INTO ruvodev_native.org_invitations (org_num, token_hash, status, department_id, role_id, "
                  "max_uses, used_count, expires_at, created_by) VALUES (" +
                  std::to_string(org.num) + ", 'hash-" + std::to_string(org.num) + "-" + std::to_string(++n) + "', " +
                  sql_text(state) + ", 1, " + std::to_string(role) + ", 1, " + std::to_string(used) + ", " + expires +
                  ", " + std::to_string(org.admin_id) + ")");
    }
    // This is a plain insert that does not replace an earlier value, so call it once per
    // organisation. The value is text, which lets a test put blanks around the number.
    static void set_default_role(const Org& org, const std::string& value) {
        db().exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (" + std::to_string(org.num) +
                  ", 'default_group', " + sql_text(value) + ")");
    }
};

TEST_F(RoleState, EnablingAndDisablingSwitchTheRoleAndSignItsHoldersOut) {
    Org org = make_org();
    int role = insert_role(db(), {.org_num = org.num, .title = "专员", .rules = "30", .scope = 0});
    int plain = insert_role(db(), {.org_num = org.num, .title = "成员", .rules = "2", .scope = 0});
    // One account holds the role as its primary role, the next only as an extra role, and the
    // third not at all. The first two must be signed out by a change and the third must not.
    int holder = insert_account(db(), {.org_num = org.num, .username = "p", .role_id = role});
    int extra = insert_account(db(), {.org_num = org.num, .username = "x", .role_id = plain});
    add_extra_role(db(), extra, role, org.num);
    int bystander = insert_account(db(), {.org_num = org.num, .username = "z", .role_id = plain});

    // Disabling has to come first because a new role starts enabled. The order also fixes the
    // order of the audit rows compared below.
    for (const char* action : {"disable", "enable"}) {
        // Sessions are made anew in each round, since the round before ended those of the two
        // holders. Only the first holder's token is kept, for the request further down.
        std::string token = insert_session(db(), holder);
        insert_session(db(), extra);
        insert_session(db(), bystander);
        auto r = change(org, role, action);
        ASSERT_EQ(r.status, 200) << action << ": " << r.body;
        EXPECT_EQ(r.body, R"({"id":)" + std::to_string(role) + "}");
        EXPECT_EQ(status_of(role), std::string(action) == "disable" ? "0" : "1");
        EXPECT_FALSE(signed_in(holder)) << action;
        EXPECT_FALSE(signed_in(extra)) << action;
        EXPECT_TRUE(signed_in(bystander)) << action;
        // The holder's old token is answered with the request to sign in again, not with a missing
        // permission.
        EXPECT_EQ(call(token, "GET", "/api/roles/catalog").body, error_body("请重新登录")) << action;

        // The same change again finds the role already in that state.
        auto again = change(org, role, action);
        // The version sent here is the current one, so the 409 comes from the state alone, and its
        // text differs from the one for an outdated version.
        EXPECT_EQ(again.status, 409) << action;
        EXPECT_EQ(again.body, error_body("角色状态已变化，请刷新后核对")) << action;
    }
    EXPECT_EQ(q("SELECT update_time > 0 FROM vorn_common.think_auth_group WHERE id=" + std::to_string(role)), "t");
    std::string row = ":" + std::to_string(role) + " by " + std::to_string(org.admin_id);
    // Four changes were sent but two rows are expected: the refused repeats leave no audit row.
    EXPECT_EQ(audit_rows(org), "roles.disable" + row + "; roles.enable" + row);

    // A role without a state counts as not enabled.
    db().exec("UPDATE vorn_common.think_auth_group SET status=NULL WHERE id=" + std::to_string(role));
    // With a NULL status there is nothing to switch off, so disabling is a conflict, while
    // enabling goes through and writes 1.
    EXPECT_EQ(change(org, role, "disable").status, 409);
    EXPECT_EQ(change(org, role, "enable").status, 200);
    EXPECT_EQ(status_of(role), "1");
}

TEST_F(RoleState, DeletingIsRefusedWhileAnythingStillUsesTheRole) {
    Org org = make_org();
    // Needed only at the end, where its default role setting names a role of the first
    // organisation.
    Org other = make_org();
    int plain = insert_role(db(), {.org_num = org.num, .title = "成员", .rules = "2", .scope = 0});
    // Each case ties a fresh role to one kind of user through its callback and names the refusal
    // expected. Links from accounts share one message; the default setting and open invitations
    // share the other.
    struct Case {
        const char* what;
        std::function<void(int role)> use;
        const char* message;
    } cases[] = {
        {"a deleted account's primary role",
         [&](int role) { insert_account(db(), {.org_num = org.num, .username = "d", .role_id = role, .is_delete = 1}); },
         "该角色仍有关联账号，请先调整成员角色"},
        {"a switched-off account's primary role",
         [&](int role) { insert_account(db(), {.org_num = org.num, .username = "o", .role_id = role, .disable = 0}); },
         "该角色仍有关联账号，请先调整成员角色"},
        {"an extra role",
         [&](int role) {
             // The account's primary role is another one, so the extra link is the only thing that
             // holds the role.
             add_extra_role(db(), insert_account(db(), {.org_num = org.num, .username = "e", .role_id = plain}), role, org.num);
         },
         "该角色仍有关联账号，请先调整成员角色"},
        {"an account of the older table",
         [&](int role) {
             db().exec("INSERT INTO vorn_common.think_admin2 (org_num, groupid) VALUES (" + std::to_string(org.num) + ", " +
                       std::to_string(role) + ")");
         },
         "该角色仍有关联账号，请先调整成员角色"},
        {"the default role of new members", [&](int role) { set_default_role(org, " " + std::to_string(role) + " "); },
         "该角色仍被设为新成员默认角色或存在待激活邀请，请先调整配置"},
        {"an open invitation", [&](int role) { invite(org, role, "pending", 0, "now() + interval '1 day'"); },
         "该角色仍被设为新成员默认角色或存在待激活邀请，请先调整配置"},
    };
    // Every case gets a role of its own, so what an earlier case left behind, such as the default
    // setting, cannot cause a later refusal.
    for (const auto& c : cases) {
        int role = insert_role(db(), {.org_num = org.num, .title = c.what, .rules = "30", .scope = 0});
        c.use(role);
        auto r = change(org, role, "delete");
        EXPECT_EQ(r.status, 409) << c.what;
        EXPECT_EQ(r.body, error_body(c.message)) << c.what;
        EXPECT_TRUE(exists(role)) << c.what;
    }

    // Six refused deletions have written no audit row.
    EXPECT_EQ(audit_rows(org), "");

    // Used-up, expired, accepted and revoked invitations, and another organisation's default, do not count.
    int role = insert_role(db(), {.org_num = org.num, .title = "待删", .rules = "30", .scope = 0, .readonly = true});
    // This invitation and the next three each miss exactly one condition of an open one: a use
    // left (1 of 1 is used), an expiry in the future, or the status 'pending', which the last two
    // lack.
    invite(org, role, "pending", 1, "now() + interval '1 day'");
    invite(org, role, "pending", 0, "now() - interval '1 second'");
    invite(org, role, "accepted", 0, "now() + interval '1 day'");
    invite(org, role, "revoked", 0, "now() + interval '1 day'");
    // The setting holds this role's id but belongs to the other organisation, so a check that
    // ignored the organisation would refuse the deletion.
    set_default_role(other, std::to_string(role));
    auto r = change(org, role, "delete");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"id":)" + std::to_string(role) + "}");
    EXPECT_FALSE(exists(role));
    // No profile row may outlive its role.
    EXPECT_EQ(q("SELECT count(*) FROM ruvodev_native.role_profiles WHERE role_id=" + std::to_string(role)), "0");
    EXPECT_EQ(audit_rows(org), "roles.delete:" + std::to_string(role) + " by " + std::to_string(org.admin_id));
}

// Makes the audit insert fail and checks that status, rules, version and sessions are all as
// before, which holds only if they are written in the same transaction as the audit row.
TEST_F(RoleState, AFailedAuditRowUndoesTheWholeChange) {
    Org org = make_org();
    int role = insert_role(db(), {.org_num = org.num, .title = "专员", .rules = "30", .scope = 0});
    int holder = insert_account(db(), {.org_num = org.num, .username = "p", .role_id = role});
    insert_session(db(), holder);
    // Read before any request, because the save below sends it and the end of the test compares
    // against it.
    std::string version = version_of(role);
    // Raises only for this organisation's number and carries that number in its name, so audit
    // rows of other organisations still pass while the trigger exists.
    db().exec("CREATE FUNCTION public.refuse_audit_" + std::to_string(org.num) +
              "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.org = " + std::to_string(org.num) +
              " THEN RAISE EXCEPTION 'audit refused'; END IF; RETURN NEW; END $$");
    db().exec("CREATE TRIGGER refuse_audit_" + std::to_string(org.num) +
              " BEFORE INSERT ON ruvodev_native.audit FOR EACH ROW EXECUTE FUNCTION public.refuse_audit_" +
              std::to_string(org.num) + "()");
    auto disable = change(org, role, "disable");
    // Sends the version read before the disabling. Had that change left a trace in the version,
    // the answer would be a 409 for an outdated version and not the 500 of the failed audit row.
    auto save = call(org.admin_token, "PUT", "/api/roles/" + std::to_string(role),
                     Json{{"title", "专员"}, {"sort", 0}, {"rules", {2}}, {"version", version}});
    // Dropped before the checks, so the refusal does not outlast the two requests.
    db().exec("DROP TRIGGER refuse_audit_" + std::to_string(org.num) + " ON ruvodev_native.audit");
    // Both replies carry a general text; the message raised by the trigger does not reach the
    // client.
    for (const auto& r : {disable, save}) {
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, error_body("数据操作失败"));
    }
    // A surviving disable would show status 0 and a surviving save would show rules 2.
    EXPECT_EQ(q("SELECT concat_ws('|', status, rules) FROM vorn_common.think_auth_group WHERE id=" + std::to_string(role)),
              "1|30");
    EXPECT_EQ(version_of(role), version);
    // Signing the holders out is part of the same change and is undone with it.
    EXPECT_TRUE(signed_in(holder));
}

// Each of the two roles has one use only, so each rule is shown to refuse by itself. The text is
// the same as the one for deleting.
TEST_F(RoleState, DisablingIsRefusedForTheDefaultRoleAndInvitedRoles) {
    Org org = make_org();
    int by_default = insert_role(db(), {.org_num = org.num, .title = "默认", .rules = "30", .scope = 0});
    set_default_role(org, std::to_string(by_default));
    int invited = insert_role(db(), {.org_num = org.num, .title = "受邀", .rules = "30", .scope = 0});
    invite(org, invited, "pending", 0, "now() + interval '1 day'");
    for (int role : {by_default, invited}) {
        auto r = change(org, role, "disable");
        EXPECT_EQ(r.status, 409);
        EXPECT_EQ(r.body, error_body("该角色仍被设为新成员默认角色或存在待激活邀请，请先调整配置"));
        EXPECT_EQ(status_of(role), "1");
    }
}

TEST_F(RoleState, DisablingNeverLeavesTheOrganisationWithoutAUsableAdministrator) {
    // The caller is an administrator only through an extra role; the one primary administrator role is
    // read-only. Only primary roles count, so the organisation has no usable administrator.
    Org org = make_org();
    int member = insert_role(db(), {.org_num = org.num, .title = "成员", .rules = "2", .scope = 0});
    int readonly_admin = insert_role(db(), {.org_num = org.num, .title = "只读管理员", .rules = kAdminRules, .scope = 2,
                                            .readonly = true});
    insert_account(db(), {.org_num = org.num, .username = "ro", .role_id = readonly_admin});
    // Moves the caller's primary role to the plain one; the administrator role comes back as an
    // extra role. The caller can therefore still make the request but does not count as a primary
    // administrator.
    db().exec("UPDATE vorn_common.think_admin SET groupid=" + std::to_string(member) + " WHERE id=" +
              std::to_string(org.admin_id));
    add_extra_role(db(), org.admin_id, org.admin_role, org.num);
    // The role to disable is an ordinary one that no account holds, so the refusal comes from the
    // state of the organisation and not from the role.
    int target = insert_role(db(), {.org_num = org.num, .title = "专员", .rules = "30", .scope = 0});

    auto refused = change(org, target, "disable");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, error_body("停用该角色将导致组织失去最后一位可用系统管理员，已拦截"));
    EXPECT_EQ(status_of(target), "1");

    // Switched-off and deleted administrators do not count either; a usable one does.
    insert_account(db(), {.org_num = org.num, .username = "off", .role_id = org.admin_role, .disable = 0});
    insert_account(db(), {.org_num = org.num, .username = "gone", .role_id = org.admin_role, .is_delete = 1});
    // Both new accounts have the full administrator role as their primary role, yet the answer
    // stays the same.
    EXPECT_EQ(change(org, target, "disable").status, 409);
    // This account is the only difference between the refused request above and the accepted one
    // below.
    insert_account(db(), {.org_num = org.num, .username = "boss", .role_id = org.admin_role});
    EXPECT_EQ(change(org, target, "disable").status, 200);
}

// Covers who may change which role, the version check, and bodies refused while they are read.
TEST_F(RoleState, OnlyEditableRolesChangeStateAtTheirCurrentVersion) {
    Org org = make_org();
    Org other = make_org();
    // An ordinary role by its scope; it is refused below because the caller holds it as an extra
    // role.
    int own_extra = insert_role(db(), {.org_num = org.num, .title = "自己的", .rules = "30", .scope = 0});
    add_extra_role(db(), org.admin_id, own_extra, org.num);
    int admin_role = insert_role(db(), {.org_num = org.num, .title = "另一管理员", .rules = "30", .scope = 2});
    int built_in = insert_role(db(), {.org_num = org.num, .title = "内置", .rules = "30", .scope = 0});
    db().exec("UPDATE vorn_common.think_auth_group SET default_code=2 WHERE id=" + std::to_string(built_in));
    // Each role is barred for a reason of its own: held as an extra role, held as the primary
    // role, scope 2, a default_code, or another organisation.
    for (int role : {own_extra, org.admin_role, admin_role, built_in, other.admin_role})
        for (const char* action : {"enable", "disable", "delete"}) {
            // Enabling a role that is already enabled would otherwise be a 409, so a 403 for all
            // three actions shows that the right to edit is checked before the state.
            auto r = change(org, role, action);
            EXPECT_EQ(r.status, 403) << role << " " << action;
            EXPECT_EQ(r.body, error_body("当前账号没有此权限")) << role << " " << action;
        }

    int role = insert_role(db(), {.org_num = org.num, .title = "专员", .rules = "30", .scope = 0});
    std::string path = "/api/roles/" + std::to_string(role) + "/state";
    // The role is enabled and editable, so the made-up version is the only reason for the refusal.
    auto stale = call(org.admin_token, "POST", path, Json{{"action", "disable"}, {"version", "1"}});
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.body, error_body("角色已更新，请重新打开核对"));

    // These bodies fail while being read. Action names are case-sensitive, and the outdated
    // version '1' does not matter because the 422 comes before the version check.
    struct Case {
        Json body;
        const char* answer;
    } refused[] = {
        {Json{{"action", "Enable"}, {"version", "1"}},
         "Failed to deserialize the JSON body into the target type: action: unknown variant `Enable`, expected one of "
         "`enable`, `disable`, `delete`"},
        {Json{{"action", "archive"}, {"version", "1"}},
         "Failed to deserialize the JSON body into the target type: action: unknown variant `archive`, expected one of "
         "`enable`, `disable`, `delete`"},
        {Json{{"action", "disable"}}, "Failed to deserialize the JSON body into the target type: missing field `version`"},
    };
    for (const auto& c : refused) {
        auto r = call(org.admin_token, "POST", path, c.body);
        EXPECT_EQ(r.status, 422) << c.body;
        EXPECT_EQ(r.body, c.answer);
    }
    EXPECT_EQ(status_of(role), "1");

    // The manager sends the current version, so the 403 comes from the account's level and not
    // from an outdated request.
    int level1 = insert_role(db(), {.org_num = org.num, .title = "主管", .rules = "31", .scope = 1, .managed = "1"});
    std::string manager = insert_session(db(), insert_account(db(), {.org_num = org.num, .username = "m", .role_id = level1}));
    auto r = call(manager, "POST", path, Json{{"action", "disable"}, {"version", version_of(role)}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, error_body("当前账号没有此权限"));
}

}  // namespace
}  // namespace tessaro::testing
