// Creating and changing roles through the real server.
#include <gtest/gtest.h>

#include "role_api.hpp"

namespace tessaro::testing {
namespace {

// Tests send forms to the real server as an organisation's administrator and then read the role,
// profile, session and audit rows by SQL, so they check what was written as well as what was
// answered. Expected rows are the joined strings that `stored` and `profile` return.
class RoleSave : public RoleApi {
protected:
    // Keys in `extra` win over the defaults, so a case can replace `sort` or add a level, flags,
    // departments or a version to an otherwise valid form.
    static Json form(const std::string& title, Json rules, Json extra = Json::object()) {
        Json f{{"title", title}, {"sort", 0}, {"rules", std::move(rules)}};
        f.update(extra);
        return f;
    }
    static HttpResult create(const Org& org, const Json& body) { return call(org.admin_token, "POST", "/api/roles", body); }
    // The version is read just before the call unless the body already carries one, so a test that
    // is not about versions is never refused as stale. Pass a `version` in the body to send an old
    // one, or `with_version` false to send none.
    static HttpResult update(const Org& org, std::int32_t role, Json body, bool with_version = true) {
        if (with_version && !body.contains("version")) body["version"] = version_of(role);
        return call(org.admin_token, "PUT", "/api/roles/" + std::to_string(role), body);
    }
    // concat_ws leaves out NULL columns but keeps empty strings. In "0||0|0" the gap is an empty
    // department list; a NULL there would give "0|0|0", so the two cases stay distinguishable.
    static std::string stored(std::int32_t role) {
        return q("SELECT concat_ws('|', title, rules, sort, status, view_permissions, depart_manager, check_auth, audit_auth) "
                 "FROM vorn_common.think_auth_group WHERE id=" + std::to_string(role));
    }
    // A NULL label is shown as "-", because concat_ws would otherwise drop it and shift the flags.
    // An empty result means the role has no profile row at all.
    static std::string profile(std::int32_t role) {
        return q("SELECT concat_ws('|', coalesce(preset_kind, '-'), readonly, executive_auditor, hq_admin_viewer) "
                 "FROM ruvodev_native.role_profiles WHERE role_id=" + std::to_string(role));
    }
    static std::string role_count(const Org& org) {
        return q("SELECT count(*) FROM vorn_common.think_auth_group WHERE org_num=" + std::to_string(org.num));
    }
};

TEST_F(RoleSave, CreatesARoleWithItsListsInCanonicalForm) {
    Org org = make_org();
    // The new role takes over the `oid` of the administrator who creates it, which is checked
    // below.
    db().exec("UPDATE vorn_common.think_admin SET oid='oid-7' WHERE id=" + std::to_string(org.admin_id));
    int d1 = department(org.num, "一部");
    int d2 = department(org.num, "二部");

    // Level 0 keeps no departments and no flags, whatever the form says; no profile row is needed.
    auto plain = create(org, form("  考勤专员 ", {31, 30, 30, 2}, {{"sort", 3}, {"ruvodev_view", true}, {"departments", {d1}}}));
    ASSERT_EQ(plain.status, 200) << plain.body;
    int id = plain.json()["id"];
    EXPECT_EQ(plain.body, R"({"id":)" + std::to_string(id) + "}");
    // The title is trimmed and the rules 31, 30, 30, 2 become "2,30,31": sorted by number, without
    // the repeat. The submitted view flag and department are dropped, leaving level 0, an empty
    // list and two zero flags.
    EXPECT_EQ(stored(id), "考勤专员|2,30,31|3|1|0||0|0");
    EXPECT_EQ(q("SELECT oid FROM vorn_common.think_auth_group WHERE id=" + std::to_string(id)), "oid-7");
    EXPECT_EQ(q("SELECT create_time = update_time AND create_time > 0 FROM vorn_common.think_auth_group WHERE id=" +
                std::to_string(id)), "t");
    EXPECT_EQ(profile(id), "");

    auto manager = create(org, form("部门主管", {30}, {{"level", 1}, {"departments", {d2, d2, d1}}, {"ruvodev_view", true},
                                                   {"ruvodev_review", true}, {"hq_admin_viewer", true}}));
    ASSERT_EQ(manager.status, 200) << manager.body;
    int m = manager.json()["id"];
    // Departments are stored in ascending order without repeats, so d2, d2, d1 becomes two ids.
    // The min and max spare the test from assuming which department got the lower id.
    EXPECT_EQ(stored(m), "部门主管|30|0|1|1|" + std::to_string(std::min(d1, d2)) + "," + std::to_string(std::max(d1, d2)) +
                             "|1|1");
    // One profile flag is enough to need a row here, even with no label: "-" stands for the NULL
    // label, and only the last flag is set.
    EXPECT_EQ(profile(m), "-|f|f|t");

    // A title of 100 characters (300 bytes) fits.
    std::string long_title;
    // The character takes three bytes in UTF-8, so this title would fail if the limit of 100 were
    // measured in bytes.
    for (int i = 0; i < 100; ++i) long_title += "字";
    auto longest = create(org, form(long_title, {30}));
    ASSERT_EQ(longest.status, 200) << longest.body;
    std::string by = " by " + std::to_string(org.admin_id);
    // Each successful create leaves exactly one audit row, in the order of the calls, with the
    // administrator's account id as the actor.
    EXPECT_EQ(audit_rows(org), "roles.create:" + std::to_string(id) + by + "; roles.create:" + std::to_string(m) + by +
                                   "; roles.create:" + longest.json()["id"].dump() + by);
}

TEST_F(RoleSave, RefusesFormsOutsideTheirBounds) {
    Org org = make_org();
    // This administrator's role lacks the audit flag, so its holder cannot hand out the review
    // flag, even with a valid level and department.
    Org no_audit = make_org(kAdminRules, false);
    Org other = make_org();
    int off = department(org.num, "停用部门", 0);
    int foreign = department(other.num, "别家部门");
    // Stored with a capital letter so that " ops " in the cases collides only if the title is
    // trimmed and compared without regard to case.
    insert_role(db(), {.org_num = org.num, .title = "Ops", .rules = "30", .scope = 0});
    std::string too_long;
    for (int i = 0; i < 101; ++i) too_long += "字";
    // Each form breaks one rule and is otherwise acceptable, so the message shows which check
    // refused it. The organisation is a pointer because one case needs the administrator without
    // the audit flag.
    struct Case {
        const char* what;
        const Org* org;
        Json body;
        int status;
        const char* message;
    } cases[] = {
        {"empty title", &org, form("", {30}), 400, "请检查提交的内容"},
        {"blank title", &org, form(" \u3000 ", {30}), 400, "请检查提交的内容"},
        {"101 characters", &org, form(too_long, {30}), 400, "请检查提交的内容"},
        {"no rules", &org, form("空", Json::array()), 400, "请选择至少一项菜单权限"},
        {"an inactive rule", &org, form("会审", {6, 31}), 400, "所选权限已不可用"},
        {"a title in other case", &org, form(" ops ", {30}), 409, "同一组织内已有同名角色"},
        {"the administrators' title", &org, form("系统管理员", {30}), 409, "同一组织内已有同名角色"},
        {"level 2", &org, form("高级", {30}, {{"level", 2}}), 403, "当前账号没有此权限"},
        {"a negative level", &org, form("负级", {30}, {{"level", -1}}), 403, "当前账号没有此权限"},
        {"a huge level", &org, form("巨级", {30}, {{"level", 99999999999LL}}), 403, "当前账号没有此权限"},
        {"level 1 without departments", &org, form("主管", {30}, {{"level", 1}}), 400, "请选择至少一个可管理部门"},
        {"a disabled department", &org, form("主管", {30}, {{"level", 1}, {"departments", {off}}}), 400, "所选部门已停用或不可用"},
        {"another organisation's department", &org, form("主管", {30}, {{"level", 1}, {"departments", {foreign}}}), 400,
         "所选部门已停用或不可用"},
        {"department 0", &org, form("主管", {30}, {{"level", 1}, {"departments", {0}}}), 400, "所选部门已停用或不可用"},
        {"review without the audit flag", &no_audit,
         form("审核主管", {30}, {{"level", 1}, {"departments", {department(no_audit.num, "一部")}}, {"ruvodev_review", true}}),
         403, "当前账号没有此权限"},
    };
    for (const auto& c : cases) {
        // The count is taken again for each case, so a refusal that still inserted a role is
        // pinned to the case that caused it.
        std::string before = role_count(*c.org);
        auto r = create(*c.org, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_EQ(r.body, error_body(c.message)) << c.what;
        EXPECT_EQ(role_count(*c.org), before) << c.what;
    }
    // Refused forms must leave no audit row either. The fixtures are inserted by SQL, so nothing
    // else could have written one.
    EXPECT_EQ(audit_rows(org), "");
    EXPECT_EQ(audit_rows(no_audit), "");

    // The body reader refuses before anything else.
    auto missing = call(org.admin_token, "POST", "/api/roles", Json{{"title", "x"}, {"sort", 0}});
    // A missing field fails while the JSON is being read, so the answer is 422 with plain text,
    // unlike the 400 and JSON error that an empty rule list gets.
    EXPECT_EQ(missing.status, 422);
    EXPECT_EQ(missing.body, "Failed to deserialize the JSON body into the target type: missing field `rules`");
    EXPECT_EQ(call(org.admin_token, "PUT", "/api/roles/x", form("x", {30})).status, 400);
}

TEST_F(RoleSave, NobodyGrantsMoreThanTheyHold) {
    // This administrator holds only rules 30 and 31, so asking for 61 goes beyond their own
    // authority even though their level is 2.
    Org org = make_org("31,30");
    auto r = create(org, form("审计员", {30, 61}));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, error_body("当前账号没有此权限"));
    // A role the caller can see in the editor but that grants more than the caller holds.
    int wider = insert_role(db(), {.org_num = org.num, .title = "更宽", .rules = "30,61", .scope = 0});
    // The new list {30} would be within the caller's rules, but the stored one is tested as well:
    // a role that holds 61 may not be changed, not even to narrow it.
    EXPECT_EQ(update(org, wider, form("更宽", {30})).status, 403);
    EXPECT_EQ(stored(wider), "更宽|30,61|0|1|0||0|0");

    // The caller here has level 1 and a session of their own, and is refused when creating a role.
    int level1 = insert_role(db(), {.org_num = org.num, .title = "主管", .rules = "31", .scope = 1, .managed = "1"});
    std::string manager = insert_session(db(), insert_account(db(), {.org_num = org.num, .username = "m", .role_id = level1}));
    EXPECT_EQ(call(manager, "POST", "/api/roles", form("x", {30})).status, 403);
}

TEST_F(RoleSave, AnUpdateTouchesOnlyEditableRolesAtTheirCurrentVersion) {
    Org org = make_org();
    Org no_audit = make_org(kAdminRules, false);
    Org other = make_org();
    int role = insert_role(db(), {.org_num = org.num, .title = "专员", .rules = "30", .scope = 0});
    int own_extra = insert_role(db(), {.org_num = org.num, .title = "自己的", .rules = "30", .scope = 0});
    // The administrator holds this role in addition to the primary one, so editing it would change
    // their own authority.
    add_extra_role(db(), org.admin_id, own_extra, org.num);
    int admin_role = insert_role(db(), {.org_num = org.num, .title = "另一管理员", .rules = "30", .scope = 2});
    int built_in = insert_role(db(), {.org_num = org.num, .title = "内置", .rules = "30", .scope = 0});
    db().exec("UPDATE vorn_common.think_auth_group SET default_code=1 WHERE id=" + std::to_string(built_in));
    // The detail view skips an unreadable piece such as "abc", but a save refuses the whole role
    // rather than rewrite a list it cannot fully read.
    int odd_rules = insert_role(db(), {.org_num = org.num, .title = "怪", .rules = "30,abc", .scope = 0});
    // The role belongs to the organisation whose administrator has no audit flag, and it already
    // carries that flag. The form does not ask for review, so the refusal comes from what is
    // stored.
    int reviewing = insert_role(db(), {.org_num = no_audit.num, .title = "审核", .rules = "30", .scope = 1, .audit = true,
                                       .managed = "1"});
    // Every refusal gives the same status and message, so a caller cannot tell a missing role from
    // one of another organisation.
    struct Case {
        const char* what;
        const Org* org;
        std::int32_t role;
        int status;
        const char* message;
    } cases[] = {
        {"an own extra role", &org, own_extra, 403, "当前账号没有此权限"},
        {"the own primary role", &org, org.admin_role, 403, "当前账号没有此权限"},
        {"an administrator role", &org, admin_role, 403, "当前账号没有此权限"},
        {"a built-in role", &org, built_in, 403, "当前账号没有此权限"},
        {"another organisation's role", &org, other.admin_role, 403, "当前账号没有此权限"},
        {"a missing role", &org, 2000000000, 403, "当前账号没有此权限"},
        {"a rule list with a word", &org, odd_rules, 403, "当前账号没有此权限"},
        {"a reviewing role without the audit flag", &no_audit, reviewing, 403, "当前账号没有此权限"},
    };
    for (const auto& c : cases) {
        // `update` sends the current version of each existing role, so the 403 is not a version
        // conflict in disguise.
        auto r = update(*c.org, c.role, form("改名", {30}));
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_EQ(r.body, error_body(c.message)) << c.what;
    }

    // Leaving the version out is treated like a stale one, with 409, so a client cannot overwrite
    // a role without saying which state it saw.
    auto missing = update(org, role, form("改名", {30}), false);
    EXPECT_EQ(missing.status, 409);
    EXPECT_EQ(missing.body, error_body("角色已更新，请重新打开核对"));
    std::string seen = version_of(role);
    // The version is the row's xmin, which any committed update replaces, so this direct change
    // makes `seen` stale although no save went through the server.
    db().exec("UPDATE vorn_common.think_auth_group SET sort=5 WHERE id=" + std::to_string(role));
    auto stale = update(org, role, form("改名", {30}, {{"version", seen}}));
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.body, error_body("角色已更新，请重新打开核对"));
    // Sort 5 comes from the direct update above; the title and rules show that neither refused
    // save wrote anything.
    EXPECT_EQ(stored(role), "专员|30|5|1|0||0|0");

    // The current version, and its own title again.
    auto ok = update(org, role, form("专员", {30, 2}, {{"sort", 9}}));
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.body, R"({"id":)" + std::to_string(role) + "}");
    // The role's own title does not count as a duplicate. Rules 30, 2 are stored as "2,30", and
    // the sort of 9 replaces the 5.
    EXPECT_EQ(stored(role), "专员|2,30|9|1|0||0|0");
    EXPECT_NE(version_of(role), seen);
    // Only the save that went through left a row.
    EXPECT_EQ(audit_rows(org), "roles.update:" + std::to_string(role) + " by " + std::to_string(org.admin_id));
}

TEST_F(RoleSave, RulesTheRoleAlreadyHadMayStayWhenInactive) {
    Org org = make_org();
    // Rule 6 is inactive and is refused when a new role asks for it, so it can only be here
    // because the fixture stored it directly.
    int role = insert_role(db(), {.org_num = org.num, .title = "会审", .rules = "6,31", .scope = 0});
    auto kept = update(org, role, form("会审", {31, 6}));
    EXPECT_EQ(kept.status, 200) << kept.body;
    // Adding an active rule to the list must not make the server test the inactive one that was
    // there before.
    auto added = update(org, role, form("会审", {6, 31, 36}));  // 36 is active
    EXPECT_EQ(added.status, 200) << added.body;
    EXPECT_EQ(stored(role), "会审|6,31,36|0|1|0||0|0");
}

TEST_F(RoleSave, StoredDepartmentsStayAndAreTestedAgain) {
    Org org = make_org();
    int d = department(org.num, "一部");
    int role = insert_role(db(), {.org_num = org.num, .title = "主管", .rules = "30", .scope = 1, .managed = std::to_string(d)});
    // The department is switched off after the role was stored. The form below names neither level
    // nor departments, so the save falls back on the stored ones and must find that this
    // department is no longer usable.
    db().exec("UPDATE vorn_common.think_department SET status=0 WHERE id=" + std::to_string(d));
    auto refused = update(org, role, form("主管", {30}));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, error_body("所选部门已停用或不可用"));
    db().exec("UPDATE vorn_common.think_department SET status=1 WHERE id=" + std::to_string(d));
    EXPECT_EQ(update(org, role, form("主管", {30})).status, 200);
    // Omitting level and departments kept both: level 1 and the one department id are unchanged
    // after the save.
    EXPECT_EQ(stored(role), "主管|30|0|1|1|" + std::to_string(d) + "|0|0");
    // Back to level 0: the departments go.
    EXPECT_EQ(update(org, role, form("主管", {30}, {{"level", 0}})).status, 200);
    EXPECT_EQ(stored(role), "主管|30|0|1|0||0|0");
}

// Sessions end for accounts that hold the role, whether as primary or as extra role, and only when
// a save alters what it grants.
TEST_F(RoleSave, HoldersSignInAgainWhenWhatTheRoleGrantsChanges) {
    Org org = make_org();
    int role = insert_role(db(), {.org_num = org.num, .title = "专员", .rules = "30,31", .scope = 0});
    int plain = insert_role(db(), {.org_num = org.num, .title = "成员", .rules = "2", .scope = 0});
    int holder = insert_account(db(), {.org_num = org.num, .username = "p", .role_id = role});
    // This account has another primary role and gets the tested one only as an extra, so a lookup
    // by primary role alone would miss it.
    int extra = insert_account(db(), {.org_num = org.num, .username = "x", .role_id = plain});
    add_extra_role(db(), extra, role, org.num);
    int bystander = insert_account(db(), {.org_num = org.num, .username = "z", .role_id = plain});
    // Fresh sessions for the three accounts; the holder's token is returned.
    auto sign_in_all = [&] {
        insert_session(db(), extra);
        insert_session(db(), bystander);
        return insert_session(db(), holder);
    };
    // The steps build on one another and must keep their order: "the same again" is no change only
    // because the step before it stored rule 30 alone, and each later form differs from that state
    // in one grant.
    struct Step {
        const char* what;
        Json body;
        bool ends_sessions;
    } steps[] = {
        {"a new title, sort and label", form("专员二", {30, 31}, {{"sort", 4}, {"preset_kind", "标签"}}), false},
        {"new rules", form("专员二", {30}), true},
        {"the same again", form("专员二", {30}), false},
        {"a profile flag", form("专员二", {30}, {{"readonly", true}}), true},
        {"a level", form("专员二", {30}, {{"level", 1}, {"departments", {department(org.num, "一部")}}}), true},
    };
    for (const auto& s : steps) {
        std::string token = sign_in_all();
        auto r = update(org, role, s.body);
        ASSERT_EQ(r.status, 200) << s.what << ": " << r.body;
        EXPECT_EQ(signed_in(holder), !s.ends_sessions) << s.what;
        EXPECT_EQ(signed_in(extra), !s.ends_sessions) << s.what;
        EXPECT_TRUE(signed_in(bystander)) << s.what;
        if (s.ends_sessions) {
            // Beyond the missing row, the server itself must refuse the old token on its next
            // request.
            EXPECT_EQ(call(token, "GET", "/api/roles/catalog").body, error_body("请重新登录")) << s.what;
        }
    }

    // The same ids stored in another order count as a change.
    db().exec("UPDATE vorn_common.think_auth_group SET rules='31,30', view_permissions=0, depart_manager='' WHERE id=" +
              std::to_string(role));
    // With level, departments and the profile flag set back, the order of the rule ids is the only
    // difference left in what the role grants. "31,30" is compared as stored text with the
    // canonical "30,31", so the holders are signed out.
    db().exec("UPDATE ruvodev_native.role_profiles SET readonly=false WHERE role_id=" + std::to_string(role));
    sign_in_all();
    ASSERT_EQ(update(org, role, form("专员二", {30, 31})).status, 200);
    EXPECT_FALSE(signed_in(holder));
    EXPECT_EQ(stored(role), "专员二|30,31|0|1|0||0|0");
}

TEST_F(RoleSave, APresetLabelCountsOnlyWithinFortyBytes) {
    Org org = make_org();
    // One byte over the limit. Such a label is ignored rather than refused: the create answers
    // 200, and with no flags set either, no profile row is written.
    std::string bytes41(41, 'k');
    auto none = create(org, form("无标签", {30}, {{"preset_kind", bytes41}}));
    ASSERT_EQ(none.status, 200);
    EXPECT_EQ(profile(none.json()["id"]), "");
    auto blank = create(org, form("空标签", {30}, {{"preset_kind", "   "}}));
    EXPECT_EQ(profile(blank.json()["id"]), "");

    auto labelled = create(org, form("有标签", {30}, {{"preset_kind", " 考勤员 "}}));
    int role = labelled.json()["id"];
    // The label is trimmed before it is stored, and by itself it is reason enough for a profile
    // row with all flags false.
    EXPECT_EQ(profile(role), "考勤员|f|f|f");
    // An update without a usable label keeps the stored one; there is no way to clear it.
    for (Json label : {Json(nullptr), Json("   "), Json(bytes41)}) {
        // The flag is sent along to show that the rest of the profile is still saved when the
        // label is unusable.
        ASSERT_EQ(update(org, role, form("有标签", {30}, {{"preset_kind", label}, {"executive_auditor", true}})).status, 200);
        EXPECT_EQ(profile(role), "考勤员|f|t|f") << label;
    }
    ASSERT_EQ(update(org, role, form("有标签", {30}, {{"preset_kind", "新标签"}})).status, 200);
    // This form left out `executive_auditor`, and the flag stays true: a profile flag missing from
    // an update keeps its stored value.
    EXPECT_EQ(profile(role), "新标签|f|t|f");
}

}  // namespace
}  // namespace tessaro::testing
