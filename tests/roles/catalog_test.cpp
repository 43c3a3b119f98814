// The permission catalogue and the department list of the role editor, through the real server.
#include <gtest/gtest.h>

#include <vector>

#include "role_api.hpp"

namespace tessaro::testing {
namespace {

// Adds a temporarily altered permission catalogue to RoleApi. The server starts first, then the
// four rows are saved and changed, and the teardown writes them back; that order matters, because
// start-up would undo part of the changes.
class RoleCatalog : public RoleApi {
protected:
    static void SetUpTestSuite() {
        // Changes of the shared catalogue that the suite's cases rely on (made after start-up, which
        // resets the shown rules' state and titles): rule 36 switched off, rule 1 renamed, rule 557
        // without a parent, rule 495 owned by another organisation, and an own rule outside the set.
        // The other suites of the program see the catalogue as start-up left it again afterwards.
        shared_server();
        // The copy must be made before the first update. It holds just the id and the four columns
        // that the updates below change, one per rule, so a further change here needs its row and
        // column in the copy and in the teardown.
        db().exec("CREATE TABLE public.catalogue_before_role_catalog AS SELECT id, status, title, pid, org_num "
                  "FROM vorn_common.think_auth_rule WHERE id IN (1, 36, 495, 557)");
        db().exec("UPDATE vorn_common.think_auth_rule SET status=0 WHERE id=36");
        db().exec("UPDATE vorn_common.think_auth_rule SET title='会务' WHERE id=1");
        db().exec("UPDATE vorn_common.think_auth_rule SET pid=NULL WHERE id=557");
        db().exec("UPDATE vorn_common.think_auth_rule SET org_num=5 WHERE id=495");
    }
    static void TearDownTestSuite() {
        // The restore joins the copy by id and then drops it, so that the suite can create the
        // table anew in the same database.
        db().exec("UPDATE vorn_common.think_auth_rule r SET status=s.status, title=s.title, pid=s.pid, org_num=s.org_num "
                  "FROM public.catalogue_before_role_catalog s WHERE r.id=s.id; "
                  "DROP TABLE public.catalogue_before_role_catalog");
    }
};

TEST_F(RoleCatalog, StartUpSeedsTheSharedCatalogueAndTheShownTitles) {
    // Rule 495 is asked for by id because SetUpTestSuite has moved it to organisation 5; by the
    // shared number 999999 alone it would be missed.
    EXPECT_EQ(q("SELECT count(*) FROM vorn_common.think_auth_rule WHERE org_num=999999 OR id=495"), "49");
    // In SQL, || with a NULL operand gives NULL, so the match also proves that none of the five
    // columns is NULL.
    EXPECT_EQ(q("SELECT name || '|' || title || '|' || jp_title || '|' || status || '|' || sort FROM "
                "vorn_common.think_auth_rule WHERE id=6"),
              "ruvodev/bookingManagement/ruvodev-review|会议审核|会議審査|0|3");
    EXPECT_EQ(q("SELECT title || '|' || en_title FROM vorn_common.think_auth_rule WHERE id=31"), "角色与权限管理|Roles & Permissions");
    EXPECT_EQ(q("SELECT count(*) FROM vorn_common.think_auth_rule WHERE type=1 AND condition=''"), "49");
}

TEST_F(RoleCatalog, ListsTheShownRulesInCatalogueOrderUnderFixedTitles) {
    // The administrator's role holds just these four rules, which decides assignable below. Rule 4
    // is held too, but it is not among the shown rules and must not appear.
    Org org = make_org("31,30,36,4");
    // The rule is active, belongs to the caller's organisation and has sort 0, so its absence can
    // only come from not being in the shown set.
    db().exec("INSERT INTO vorn_common.think_auth_rule (id, pid, name, title, type, status, condition, sort, org_num) "
              "VALUES (9001, 29, 'own/page', '自建', 1, 1, '', 0, " + std::to_string(org.num) + ")");
    auto r = call(org.admin_token, "GET", "/api/roles/catalog");
    ASSERT_EQ(r.status, 200) << r.body;
    Json list = r.json();
    std::vector<int> ids;
    for (const auto& e : list) ids.push_back(e["id"]);
    // Sort, then id; rule 495 belongs to another organisation now, rule 9001 is not a shown rule.
    EXPECT_EQ(ids, (std::vector<int>{557, 2, 30, 36, 61, 37, 31, 33, 34, 22, 496, 1, 29, 35, 39}));
    // Rule 557 has lost its parent and answers null, not the 0 that top-level rule 1 has. The text
    // comparison also fixes the order of the keys.
    EXPECT_EQ(list[0].dump(), R"({"assignable":false,"id":557,"name":"考勤设备与边缘端","parent":null})");
    for (const auto& e : list) {
        int id = e["id"];
        // Held and active: 30 and 31; 36 is held but switched off.
        EXPECT_EQ(e["assignable"], id == 30 || id == 31) << id;
        if (id == 1) {
            // The stored title was changed to 会务 in SetUpTestSuite, so this name cannot come from
            // the table.
            EXPECT_EQ(e["name"], "砺衡考勤");  // whatever its stored title
            EXPECT_EQ(e["parent"], 0);
        }
        if (id == 31) {
            EXPECT_EQ(e["parent"], 29);
        }
    }
}

TEST_F(RoleCatalog, ListsTheOrganisationsDepartmentsWithTheirState) {
    Org org = make_org();
    Org other = make_org();
    // The departments are created out of order: 研发部 gets the lower id but sort 2, and 行政部 sort 1,
    // so the expected list follows sort and not id.
    int b = department(org.num, "研发部", 1, 2);
    int a = department(org.num, "行政部", 1, 1);
    int off = department(org.num, "旧部门", 0, 3);
    int nameless = department(org.num, "x", 1, 4);
    // A missing name and parent are passed on as null, and the department stays assignable because
    // its status is still 1.
    db().exec("UPDATE vorn_common.think_department SET name=NULL, pid=NULL WHERE id=" + std::to_string(nameless));
    int unknown_state = department(org.num, "未定", 1, 5);
    // An unknown status counts as not enabled, the same as 0.
    db().exec("UPDATE vorn_common.think_department SET status=NULL WHERE id=" + std::to_string(unknown_state));
    // This row is enabled and in the caller's organisation, yet it is missing from the expected
    // list: negative ids are left out.
    insert_department(db(), {.org_num = org.num, .id = -7, .name = "负数", .status = 1});
    // With sort 0 this department would come first if the list reached beyond the caller's
    // organisation.
    department(other.num, "别家", 1, 0);

    auto r = call(org.admin_token, "GET", "/api/roles/departments");
    ASSERT_EQ(r.status, 200) << r.body;
    Json expected = Json::array({
        {{"id", a}, {"parent", 0}, {"name", "行政部"}, {"assignable", true}},
        {{"id", b}, {"parent", 0}, {"name", "研发部"}, {"assignable", true}},
        {{"id", off}, {"parent", 0}, {"name", "旧部门"}, {"assignable", false}},
        {{"id", nameless}, {"parent", nullptr}, {"name", nullptr}, {"assignable", true}},
        {{"id", unknown_state}, {"parent", 0}, {"name", "未定"}, {"assignable", false}},
    });
    EXPECT_EQ(r.json(), expected);

    Org empty = make_org();
    // An organisation without departments gets an empty array with no error.
    EXPECT_EQ(call(empty.admin_token, "GET", "/api/roles/departments").body, "[]");
}

TEST_F(RoleCatalog, OnlyAdministratorsWithTheRolesRuleMayRead) {
    Org org = make_org();
    // Each of the two roles meets one half of the condition: scope 2 without rule 31, and rule 31
    // at scope 1.
    int no_rule = insert_role(db(), {.org_num = org.num, .title = "无角色权限", .rules = "30,33", .scope = 2});
    int manager = insert_role(db(), {.org_num = org.num, .title = "部门主管", .rules = "31", .scope = 1, .managed = "1"});
    // This account has the full administrator role, so its refusal can come only from
    // resetting_code, which marks a password change still to be made.
    std::string must_change =
        insert_session(db(), insert_account(db(), {.org_num = org.num, .username = "new", .role_id = org.admin_role,
                                                   .resetting_code = 1}));
    struct Case {
        const char* what;
        std::string token;
        int status;
        std::string body;
    } cases[] = {
        {"level 2 without rule 31", insert_session(db(), insert_account(db(), {.org_num = org.num, .username = "a", .role_id = no_rule})),
         403, error_body("当前账号没有此权限")},
        {"rule 31 at level 1", insert_session(db(), insert_account(db(), {.org_num = org.num, .username = "b", .role_id = manager})),
         403, error_body("当前账号没有此权限")},
        {"no session", "", 401, error_body("请重新登录")},
        {"password change pending", must_change, 403, error_body("当前账号须先修改密码")},
    };
    // The three routes must refuse alike. The body is compared as well as the status, because a
    // missing permission and a pending password change are both 403 and differ only in their
    // message.
    for (const auto& c : cases)
        for (const char* path : {"/api/roles/catalog", "/api/roles/departments", "/api/roles/1/permissions"}) {
            auto r = call(c.token, "GET", path);
            EXPECT_EQ(r.status, c.status) << c.what << " " << path;
            EXPECT_EQ(r.body, c.body) << c.what << " " << path;
        }
}

}  // namespace
}  // namespace tessaro::testing
