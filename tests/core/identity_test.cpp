// The acting identity: folding of primary and extra roles, the write view, the JSON view, and the
// session lookup against a real database with its refusals.
#include <gtest/gtest.h>

#include "core/auth/identity.hpp"
#include "core/auth/permissions.hpp"
#include "support/fixtures.hpp"
#include "support/shared_db.hpp"

namespace tessaro::auth {
namespace {

using namespace tessaro::testing;
using Ids = std::vector<std::int32_t>;

// Stands for what the database query hands to build_identity, so folding can be tested without a
// database. Only rules, level, the read-only flag and the extra roles vary. The default "[]" means
// no extra role.
IdentityRow primary_row(std::string rules, std::int32_t scope, bool readonly, std::string extras = "[]") {
    IdentityRow row;
    row.id = 9;
    row.org_num = 3;
    row.display = "张三";
    row.title = "审计";
    row.rules = std::move(rules);
    row.scope = scope;
    row.readonly = readonly;
    row.extra_roles_json = std::move(extras);
    return row;
}

TEST(IdentityLists, ParseAndFoldIds) {
    // Blanks are trimmed, the empty piece and "x" are dropped, and 99999999999 goes because it
    // does not fit an int32. The second 3 collapses into the first and the rest comes out
    // ascending: -2, 1, 3.
    EXPECT_EQ(parse_rule_ids(" 3, 1,,x,3, 99999999999, -2"), (Ids{-2, 1, 3}));
    EXPECT_EQ(parse_rule_ids(std::nullopt), Ids{});
    // parse_id_list keeps order and duplicates. Sorting and removing duplicates happens later in
    // build_identity, which turns the same "5,3,5" into 3, 5.
    EXPECT_EQ(parse_id_list("5,3,5"), (Ids{5, 3, 5}));
    IdentityRow row = primary_row("1", 1, false);
    row.managed_departments = "5,3,5";
    EXPECT_EQ(build_identity(row).managed_departments, (Ids{3, 5}));
}

TEST(IdentityFolding, AReadOnlyPrimaryAndAWritableExtra) {
    // The primary role is read-only at level 2 with rules 33 and 61; the extra is writable at
    // level 1 with rule 34 and department 7. The full view merges both, while the writable_ fields
    // must draw on the extra alone.
    auto id = build_identity(primary_row("33,61", 2, true,
                                         R"([{"title":"部门","rules":"34","scope":1,"audit":false,"ruvodev_view":false,)"
                                         R"("managed":"7","readonly":false,"executive_auditor":false,"hq_admin_viewer":false}])"));
    // One writable role is enough to make the whole identity writable, even though the primary is
    // read-only.
    EXPECT_FALSE(id.readonly);
    // The level is the highest of the roles, max(2, 1) = 2, while writable_scope below stays at
    // the extra's 1.
    EXPECT_EQ(id.scope, 2);
    EXPECT_EQ(id.rules, (Ids{33, 34, 61}));
    EXPECT_EQ(id.writable_scope, 1);
    EXPECT_EQ(id.writable_rules, Ids{34});
    EXPECT_EQ(id.writable_managed_departments, Ids{7});
    EXPECT_EQ(id.role_titles, (std::vector<std::string>{"审计", "部门"}));
    Json view = identity_json(id);
    // Both flags are true in the JSON view although the extra role carries false for each and
    // primary_row leaves them unset on the row.
    EXPECT_EQ(view["executive_auditor"], true);
    EXPECT_EQ(view["hq_admin_viewer"], true);

    // The write view puts the writable_ values in place of the merged ones: level 2 becomes 1, and
    // rule 33, held only through the read-only primary, disappears.
    auto w = writable_identity(id);
    EXPECT_EQ(w.scope, 1);
    EXPECT_EQ(w.rules, Ids{34});
    EXPECT_EQ(w.managed_departments, Ids{7});
    EXPECT_FALSE(w.has_rule(33));
    // Narrowing an already narrowed identity must change nothing, so the writable_ fields of the
    // result have to agree with its plain ones.
    auto twice = writable_identity(w);
    EXPECT_EQ(twice.rules, w.rules);
    EXPECT_EQ(twice.scope, w.scope);
}

TEST(IdentityFolding, EveryRoleReadOnly) {
    // With no writable role there is nothing to fold into the write side, so level 2 and the audit
    // flag of the row must not reach it: the writable level is 0 and the rule list empty.
    auto row = primary_row("6,5", 2, true);
    row.audit = true;
    row.room_reviewer = true;
    auto id = build_identity(row);
    EXPECT_TRUE(id.readonly);
    EXPECT_EQ(id.writable_scope, 0);
    EXPECT_TRUE(id.writable_rules.empty());
    EXPECT_FALSE(id.writable_audit);
    EXPECT_FALSE(id.room_reviewer);  // no review grant for read-only users
    Json view = identity_json(id);
    // The row's audit flag is set, yet both audit fields in the JSON view are false for a
    // read-only user.
    EXPECT_EQ(view["audit"], false);
    EXPECT_EQ(view["role_audit"], false);
    EXPECT_EQ(view["ruvodev_manager"], false);
}

TEST(IdentityFolding, UnreadableExtrasLeaveThePrimaryRole) {
    for (std::string extras : {"[]", "[ ]", "not json", R"([{"title":"x","audit":true}])",
                               R"([{"title":"x","title":"y","rules":null,"scope":1,"audit":true,"ruvodev_view":false,)"
                               R"("managed":"","readonly":false,"executive_auditor":false,"hq_admin_viewer":false}])"}) {
        // Broken extras must neither throw nor disturb the primary's rule 1 and level 1. The
        // fourth text lacks most of the fields, and the fifth names title twice in one object.
        auto id = build_identity(primary_row("1", 1, false, extras));
        EXPECT_EQ(id.rules, Ids{1}) << extras;
        EXPECT_EQ(id.scope, 1) << extras;
    }
    // An extra role without rules still counts for its level and flags; equal titles show once.
    auto id = build_identity(primary_row("1", 0, false,
                                         R"([{"title":"审计","rules":null,"scope":2,"audit":true,"ruvodev_view":false,)"
                                         R"("managed":"","readonly":false,"executive_auditor":false,"hq_admin_viewer":true},)"
                                         R"({"title":"","scope":0,"audit":false,"ruvodev_view":false,)"
                                         R"("managed":"","readonly":false,"executive_auditor":false,"hq_admin_viewer":false}])"));
    // Level 2, audit and hq_admin_viewer come from the first extra, whose rules are null. The
    // second leaves the rules key out altogether.
    EXPECT_EQ(id.scope, 2);
    EXPECT_TRUE(id.audit);
    EXPECT_TRUE(id.hq_admin_viewer);
    EXPECT_EQ(id.rules, Ids{1});
    // One title remains: the first extra repeats the primary's own, and the second has an empty
    // title, which is not listed.
    EXPECT_EQ(id.role_titles, std::vector<std::string>{"审计"});
}

TEST(IdentityFolding, TheRoomReviewerGetsRuleSix) {
    auto row = primary_row("1,9", 1, false);
    row.room_reviewer = true;
    auto id = build_identity(row);
    EXPECT_TRUE(id.room_reviewer);
    // Rule 6 is not in "1,9"; the review flag adds it, in sorted position, to the full and the
    // writable rules alike. The read-only case above gets no such grant.
    EXPECT_EQ(id.rules, (Ids{1, 6, 9}));
    EXPECT_EQ(id.writable_rules, (Ids{1, 6, 9}));
    // The row's audit flag was not set here, yet the JSON view of a room reviewer reports audit as
    // true.
    EXPECT_EQ(identity_json(id)["audit"], true);
}

// The tests write roles, accounts and sessions through db() and pass pool() to the extractors,
// which look them up from the request's token.
class SessionLookup : public DatabaseTest {
protected:
    // The token goes into exactly one header, so a test knows which of the two ways the extractor
    // used.
    static http::Request request_with(const std::string& token, bool as_cookie = true) {
        http::Request req;
        if (as_cookie)
            req.headers.add("Cookie", "ruvodev_session=" + token);
        else
            req.headers.add("Authorization", "Bearer " + token);
        return req;
    }
    // Success counts as 200 so that one table column can hold both outcomes. An error that is not
    // an ApiError makes std::get throw, which fails the test.
    static std::int32_t status_of(const Result<ResolvedIdentity>& r) {
        if (r) return 200;
        return std::get<ApiError>(r.error().value).status;
    }
};

TEST_F(SessionLookup, FindsTheUserWithAllRoles) {
    int admin = insert_role(db(), {.org_num = 5, .title = " 管理员 ", .rules = "31,33", .scope = 2});
    int extra = insert_role(db(), {.org_num = 5, .title = "访客", .rules = "61", .scope = 0, .sort = 1});
    // Status 0 switches this role off. It is linked to the user below, but neither rule 99 nor its
    // title may appear in the result.
    int disabled = insert_role(db(), {.org_num = 5, .title = "停用", .rules = "99", .scope = 2, .status = 0});
    // The empty real_name makes the display name fall back to the username, "li".
    int user = insert_account(db(), {.org_num = 5, .username = "li", .real_name = "", .role_id = admin});
    add_extra_role(db(), user, extra, 5);
    add_extra_role(db(), user, disabled, 5);
    std::string token = insert_session(db(), user);

    auto req = request_with(token);
    auto id = session_user_extractor(req, pool());
    ASSERT_TRUE(id);
    EXPECT_EQ(id->user_id, user);
    EXPECT_EQ(id->org_num, 5);
    EXPECT_EQ(id->display_name, "li");
    EXPECT_EQ(id->role_title, "管理员");
    EXPECT_EQ(id->rules, (Ids{31, 33, 61}));
    EXPECT_EQ(id->role_titles, (std::vector<std::string>{"管理员", "访客"}));
    // Stored in the request: a second extractor does not query again even if the session is gone.
    db().exec("DELETE FROM ruvodev_native.sessions WHERE uid = " + std::to_string(user));
    // Rule 33 at level 2 satisfies this extractor, and it must take the identity kept in req,
    // since the session row was deleted just before.
    EXPECT_TRUE(require_settings_permission(req, pool()));
    // A new request with the same token holds no stored identity and gets 401, which proves the
    // session is really gone. Dereferencing the unique_ptr gives an lvalue that lives until the
    // end of the statement.
    EXPECT_EQ(status_of(session_user_extractor(*std::make_unique<http::Request>(request_with(token)), pool())), 401);

    // This lookup goes by organisation and user and needs no session. The outer result tells
    // whether the lookup worked, the inner one whether a user was found.
    auto by_user = load_user_identity(pool(), 5, user);
    ASSERT_TRUE(by_user && *by_user);
    EXPECT_EQ((*by_user)->rules, (Ids{31, 33, 61}));
    // The same user under organisation 6 is an empty answer, not an error.
    EXPECT_FALSE(*load_user_identity(pool(), 6, user));
}

TEST_F(SessionLookup, RefusesWhatIsNoLongerUsable) {
    int role = insert_role(db(), {.org_num = 7, .rules = "61", .scope = 0});
    struct Case {
        const char* story;
        std::string setup;  // run after the user and session exist; {u} is the user id
        int status;
    };
    std::vector<Case> cases = {
        {"usable", "", 200},
        {"expired session", "UPDATE ruvodev_native.sessions SET until = now() - interval '1 second' WHERE uid = {u}", 401},
        {"switched off", "UPDATE vorn_common.think_admin SET disable = 0 WHERE id = {u}", 401},
        {"deleted", "UPDATE vorn_common.think_admin SET is_delete = 1 WHERE id = {u}", 401},
        {"organisation login off",
         "INSERT INTO ruvodev_native.org_lifecycle (org_num, login_enabled) VALUES (7, false) ON CONFLICT (org_num) "
         "DO UPDATE SET login_enabled = false",
         401},
        {"must change password", "UPDATE vorn_common.think_admin SET resetting_code = 1 WHERE id = {u}", 403},
    };
    for (const auto& c : cases) {
        // The organisation case leaves a row behind that blocks logins for organisation 7. Without
        // this delete, the password case after it would be refused with 401 instead of 403.
        db().exec("DELETE FROM ruvodev_native.org_lifecycle WHERE org_num = 7");
        // Each case gets its own user, so one that was deleted or switched off cannot affect the
        // next.
        int user = insert_account(db(), {.org_num = 7, .username = std::string("u") + c.story, .role_id = role});
        std::string token = insert_session(db(), user);
        std::string sql = c.setup;
        // Replaces the first {u} only, which is enough because no setup holds more than one.
        if (auto at = sql.find("{u}"); at != std::string::npos) sql.replace(at, 3, std::to_string(user));
        if (!sql.empty()) db().exec(sql);
        auto req = request_with(token);
        EXPECT_EQ(status_of(session_user_extractor(req, pool())), c.status) << c.story;
    }
    // The password gate does not apply to the session answer's extractor.
    int user = insert_account(db(), {.org_num = 7, .username = "reset", .role_id = role, .resetting_code = 2});
    auto req = request_with(insert_session(db(), user));
    EXPECT_EQ(status_of(session_identity_extractor(req, pool())), 200);
    auto key_req = request_with(insert_session(db(), user));
    // The mark must be in the request before the extractor runs. The user still has resetting_code
    // 2, and a request marked this way is let through.
    key_req.ext.set(ApiKeyAuthenticated{});
    EXPECT_EQ(status_of(session_user_extractor(key_req, pool())), 200);
}

TEST_F(SessionLookup, TheCookieDecidesEvenWhenTheBearerIsValid) {
    int role = insert_role(db(), {.org_num = 8, .rules = "1"});
    int user = insert_account(db(), {.org_num = 8, .username = "both", .role_id = role});
    std::string good = insert_session(db(), user);
    http::Request req;
    req.headers.add("Cookie", "ruvodev_session=unknown");
    req.headers.add("Authorization", "Bearer " + good);
    // An unknown cookie ends the lookup with 401; there is no second try with the bearer token.
    // The same token sent alone passes below, so the token itself is not the cause.
    EXPECT_EQ(status_of(session_user_extractor(req, pool())), 401);
    auto bearer = request_with(good, false);
    EXPECT_EQ(status_of(session_user_extractor(bearer, pool())), 200);
    http::Request none;
    EXPECT_EQ(status_of(session_user_extractor(none, pool())), 401);
}

// Rules and level are the input; the five flags are the expected answers of the five extractors.
struct PermissionCase {
    const char* story;
    std::string rules;
    std::int32_t scope;
    bool settings, roles, departments, packages, audit;
};

TEST_F(SessionLookup, PermissionExtractorsTestLevelAndRule) {
    // Settings needs rule 33 at exactly level 2: it fails at 1 and at 3. Rule 61 opens audit even
    // at level 0. Package administration is refused in all five rows, even with 31, 33 and 34
    // together.
    std::vector<PermissionCase> cases = {
        {"administrator without 33", "31,34", 2, false, true, true, false, false},
        {"33 at level 1", "33", 1, false, false, false, false, false},
        {"audit at level 0", "61", 0, false, false, false, false, true},
        {"three admin rules", "31,33,34", 2, true, true, true, false, false},
        {"level above 2", "33", 3, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        int role = insert_role(db(), {.org_num = 9, .rules = c.rules, .scope = c.scope});
        int user = insert_account(db(), {.org_num = 9, .username = c.story, .role_id = role});
        std::string token = insert_session(db(), user);
        // Builds a new request for each extractor, since an identity stored by one would otherwise
        // be reused by the next.
        auto passes = [&](auto extractor) {
            auto req = request_with(token);
            return extractor(req, pool()).has_value();
        };
        EXPECT_EQ(passes(require_settings_permission), c.settings) << c.story;
        EXPECT_EQ(passes(require_role_admin_permission), c.roles) << c.story;
        EXPECT_EQ(passes(require_department_admin_permission), c.departments) << c.story;
        EXPECT_EQ(passes(require_package_admin_permission), c.packages) << c.story;
        EXPECT_EQ(passes(require_audit_permission), c.audit) << c.story;
    }
    // Group 1 has a fixed label that wins over the given name, group 3 shows the name it is given,
    // and 496 has a label even without a name.
    EXPECT_EQ(rule_group_label(1, "x"), "砺衡考勤");
    EXPECT_EQ(rule_group_label(3, "会议"), "会议");
    EXPECT_EQ(rule_group_label(496, std::nullopt), "终端固件包管理");
}

}  // namespace
}  // namespace tessaro::auth
