// A role's detail for the role editor, through the real server.
#include <gtest/gtest.h>

#include "role_api.hpp"

namespace tessaro::testing {
namespace {

// Each test stores roles straight in the database, reads them back through the permissions route
// with an administrator's session, and compares the JSON with expected values built here.
class RoleDetail : public RoleApi {
protected:
    // A status other than 200 is recorded with EXPECT and the body is still parsed, because an
    // ASSERT macro cannot be used in a function that returns a value.
    static Json detail(const Org& org, std::int32_t role) {
        auto r = call(org.admin_token, "GET", "/api/roles/" + std::to_string(role) + "/permissions");
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    static Json node(int id, Json parent, const char* name, bool granted) {
        return Json{{"id", id}, {"parent", std::move(parent)}, {"name", name}, {"granted", granted}};
    }
};

TEST_F(RoleDetail, ShowsTheRulesAsATreeBranchWithTheirAncestors) {
    Org org = make_org();
    // `count` is the number of distinct readable rule ids, not of nodes: "31, 30,,abc,30" gives
    // four nodes but counts 2, since ancestors 1 and 29 come with `granted` false. Rule 4 counts 1
    // although its only node is an ancestor.
    struct Case {
        const char* rules;
        Json nodes;
        int count;
    } cases[] = {
        // Blanks trimmed, the empty and unreadable pieces skipped, the repeat counted once.
        {"31, 30,,abc,30", Json::array({node(30, 29, "人员与人脸库管理", true), node(31, 29, "角色与权限管理", true),
                                        node(1, 0, "砺衡考勤", false), node(29, 1, "组织与系统管理", false)}),
         2},
        // A catalogued rule outside the shown set brings its ancestors but no node of its own.
        {"4", Json::array({node(1, 0, "砺衡考勤", false)}), 1},
        // A rule no catalogue row has comes last, under the root.
        {"9999,61", Json::array({node(61, 39, "行为审计日志", true), node(1, 0, "砺衡考勤", false),
                                 node(39, 1, "审计与合规日志", false), node(9999, 0, "权限编号 9999", true)}),
         2},
    };
    // Nodes are compared as a JSON array, so their order is part of the expectation as well as
    // their content.
    for (const auto& c : cases) {
        int role = insert_role(db(), {.org_num = org.num, .title = c.rules, .rules = c.rules, .scope = 0});
        Json d = detail(org, role);
        EXPECT_EQ(d["nodes"], c.nodes) << c.rules;
        EXPECT_EQ(d["count"], c.count) << c.rules;
    }
    int none = insert_role(db(), {.org_num = org.num, .title = "空", .scope = 0});
    // A NULL rule list must come out as an empty array and a count of 0, not as null or an error.
    db().exec("UPDATE vorn_common.think_auth_group SET rules=NULL WHERE id=" + std::to_string(none));
    Json d = detail(org, none);
    EXPECT_EQ(d["nodes"], Json::array());
    EXPECT_EQ(d["count"], 0);
}

TEST_F(RoleDetail, ShowsLevelFlagsPresetAndManagedDepartmentNames) {
    Org org = make_org();
    Org other = make_org();
    // The department is disabled (status 0), yet the detail below still shows it by name.
    int sales = department(org.num, "销售部", 0);
    int foreign = department(other.num, "别家部门");
    // The managed list is shown entry by entry in its stored order: the repeated id appears twice,
    // and both the unknown id and the other organisation's department fall back to their number,
    // so the foreign name does not leak.
    int role = insert_role(db(), {.org_num = org.num, .title = "主管", .rules = "30", .scope = 1,
                                  .managed = std::to_string(sales) + "," + std::to_string(sales) + ",999999," +
                                             std::to_string(foreign)});
    db().exec("UPDATE vorn_common.think_auth_group SET check_auth=1, audit_auth=1 WHERE id=" + std::to_string(role));
    db().exec("INSERT INTO ruvodev_native.role_profiles VALUES (" + std::to_string(role) + ", " + std::to_string(org.num) +
              ", '考勤主管', true, true, false)");
    Json d = detail(org, role);
    // With the tree removed, the whole remaining object is compared, so an added or missing key
    // fails the test too.
    d.erase("nodes");
    EXPECT_EQ(d, (Json{{"count", 1},
                       {"level", 1},
                       {"ruvodev_view", true},
                       {"ruvodev_review", true},
                       {"readonly", true},
                       {"executive_auditor", true},
                       {"hq_admin_viewer", false},
                       {"preset_kind", "考勤主管"},
                       {"departments", {"销售部", "销售部", "部门 #999999", "部门 #" + std::to_string(foreign)}}}));

    // No profile row, no level, a view flag other than 1.
    int plain = insert_role(db(), {.org_num = org.num, .title = "普通", .rules = "2", .scope = 0});
    db().exec("UPDATE vorn_common.think_auth_group SET view_permissions=NULL, check_auth=2, depart_manager=NULL WHERE id=" +
              std::to_string(plain));
    // NULL columns and the absent profile row read as plain defaults: level 0, false flags, a null
    // label and an empty department list.
    Json p = detail(org, plain);
    EXPECT_EQ(p["level"], 0);
    EXPECT_EQ(p["ruvodev_view"], false);
    EXPECT_EQ(p["readonly"], false);
    EXPECT_EQ(p["executive_auditor"], false);
    EXPECT_EQ(p["hq_admin_viewer"], false);
    EXPECT_EQ(p["preset_kind"], nullptr);
    EXPECT_EQ(p["departments"], Json::array());
}

TEST_F(RoleDetail, ARoleOutsideTheOrganisationIsNotFound) {
    Org org = make_org();
    Org other = make_org();
    // Another organisation's real role gets the same answer as an id that does not exist. The last
    // id is too large for 32 bits but fits in 64, so it parses and ends as 404 rather than 400.
    for (std::string id : {std::to_string(other.admin_role), std::string("0"), std::string("99999999999")}) {
        auto r = call(org.admin_token, "GET", "/api/roles/" + id + "/permissions");
        EXPECT_EQ(r.status, 404) << id;
        EXPECT_EQ(r.body, error_body("角色不存在")) << id;
    }
    // An id that is no number is refused while the path is parsed, so the body is plain text and
    // not the JSON error object.
    auto bad = call(org.admin_token, "GET", "/api/roles/abc/permissions");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "Invalid URL: Cannot parse `abc` to a `i64`");
}

}  // namespace
}  // namespace tessaro::testing
