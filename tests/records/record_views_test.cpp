// The record directory views through the real server: kinds and their permissions, the department
// manager's restriction, the paged users search, the operation and API logs, and the packages.
#include <gtest/gtest.h>

#include <limits>

#include "records/record_views.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro::records {
namespace {

using namespace tessaro::testing;

// Builds one set of departments, rooms, roles and accounts for the suite and asks the shared
// server about them under different tokens. The expected totals and name lists follow directly
// from the rows inserted in SetUpTestSuite, so another account in organisation 1 changes several
// tests.
class RecordViews : public DatabaseTest {
protected:
    static void SetUpTestSuite() {
        const TestDatabase& db = DatabaseTest::db();
        // The sort values differ from the order of insertion, so the department list shows which
        // one it follows. The room list "1, 2" has a blank after the comma and names a disabled
        // room.
        insert_department(db, {.org_num = 1, .id = 10, .name = "研发部", .room_id = "1, 2", .sort = 2});
        insert_department(db, {.org_num = 1, .id = 11, .name = "停用部", .pid = 10, .status = 0, .sort = 1});
        insert_department(db, {.org_num = 1, .id = 12, .name = "销售部", .sort = 3});
        insert_department(db, {.org_num = 2, .id = 20, .name = "别家"});
        insert_room(db, {.org_num = 1, .id = 1, .name = "A 室"});
        insert_room(db, {.org_num = 1, .id = 2, .name = "B 室", .disabled = 1});
        int admin = insert_role(db, {.org_num = 1, .title = " 管理员 ", .rules = "11,30,31,33,34,61,495,496", .scope = 2});
        // The manager is given both departments, 10 and 11, although 11 is disabled, so that the
        // managed list alone cannot explain what the manager sees.
        int manager = insert_role(db, {.org_num = 1, .title = "部门经理", .rules = "30,31", .scope = 1, .managed = "10,11"});
        member_role_ = insert_role(db, {.org_num = 1, .title = "员工", .rules = "30", .scope = 0});
        admin_token_ = insert_session(db, insert_account(db, {.org_num = 1, .username = "admin", .role_id = admin}));
        // The manager's own account is in managed department 10 and must still be missing from its
        // user list, since its role is not an ordinary member's.
        manager_id_ = insert_account(db, {.org_num = 1, .username = "mgr", .role_id = manager, .department_id = 10});
        manager_token_ = insert_session(db, manager_id_);
        member_token_ = insert_session(db, add_user("member0", 12, member_role_));
        // In an organisation of their own, so that the lists of organisation 1 stay as they are: an
        // administrator and a manager who each lack the rules of some kinds.
        int narrow_admin = insert_role(db, {.org_num = 3, .title = "窄管理员", .rules = "30", .scope = 2});
        int narrow_manager = insert_role(db, {.org_num = 3, .title = "窄经理", .rules = "31", .scope = 1});
        narrow_admin_token_ = insert_session(db, insert_account(db, {.org_num = 3, .username = "n-admin", .role_id = narrow_admin}));
        narrow_manager_token_ =
            insert_session(db, insert_account(db, {.org_num = 3, .username = "n-mgr", .role_id = narrow_manager}));

        // The names contain %, _ and \, which have a meaning in SQL LIKE patterns; "axb" is the
        // name a wildcard would match by mistake. The order of insertion matters too, because the
        // full list is expected newest first.
        managed_ = add_user("a%b", 10, member_role_);
        add_user("a_b", 11, member_role_);        // disabled department
        add_user("a\\b", 10, admin);              // an administrator is no ordinary member
        add_user("axb", 12, member_role_);        // not a managed department
        // This suite borrows the server and does not own it, so there is no teardown that deletes
        // it.
        server_ = &shared_server();
    }
    static int add_user(const std::string& name, int department, int role) {
        return insert_account(db(), {.org_num = 1, .username = name, .role_id = role, .department_id = department});
    }
    static HttpResult get(const std::string& target, const std::string& token) {
        return server_->client().get(target, {{"Cookie", "ruvodev_session=" + token}});
    }
    // Values that are not strings are dumped as JSON, so a null appears as "null" in a comparison
    // instead of throwing.
    static std::vector<std::string> field_of(const nlohmann::json& rows, const char* key) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r[key].is_string() ? r[key].get<std::string>() : r[key].dump());
        return out;
    }
    static inline ServerProcess* server_ = nullptr;  // the shared one
    static inline std::string admin_token_, manager_token_, member_token_, narrow_admin_token_, narrow_manager_token_;
    static inline int manager_id_ = 0, managed_ = 0, member_role_ = 0;
};

TEST_F(RecordViews, UnknownKindsAre404BeforeAnyPermissionTest) {
    for (const char* kind : {"Users", "nothing", "users2"}) {
        // The member may not read users, as the next test shows, so 404 instead of 403 proves that
        // the kind is looked up first. Kinds must match whole and by case.
        auto r = get(std::string("/api/records/") + kind, member_token_);
        EXPECT_EQ(r.status, 404) << kind;
        EXPECT_EQ(r.body, R"({"error":"页面不存在"})");
    }
    // A known kind with an empty session value is 401.
    EXPECT_EQ(get("/api/records/users", "").status, 401);
}

TEST_F(RecordViews, RulesAndRoleLevelsDecideWhatIsReadable) {
    struct Case {
        std::string token;
        const char* kind;
        int status;
    };
    // The manager holds rules 30 and 31 at scope 1, which opens users but not roles, departments
    // or packages. The member holds rule 30 at scope 0, and that is not enough for users.
    const Case cases[] = {
        {admin_token_, "departments", 200}, {admin_token_, "roles", 200},   {admin_token_, "areas", 200},
        {admin_token_, "events", 200},      {admin_token_, "api-logs", 200}, {admin_token_, "settings", 200},
        {admin_token_, "packages", 200},    {manager_token_, "roles", 403},  {manager_token_, "users", 200},
        {manager_token_, "departments", 403}, {manager_token_, "packages", 403}, {member_token_, "users", 403},
        // Without the kind's rule even an administrator reads nothing, and a manager not its own users.
        {narrow_admin_token_, "users", 200}, {narrow_admin_token_, "departments", 403},
        {narrow_admin_token_, "packages", 403}, {narrow_manager_token_, "users", 403},
    };
    for (const auto& c : cases) EXPECT_EQ(get(std::string("/api/records/") + c.kind, c.token).status, c.status) << c.kind;
}

TEST_F(RecordViews, AManagerSeesOnlyOrdinaryMembersOfItsEnabledDepartments) {
    // Only "a%b" passes every condition: "a_b" is in the disabled department 11, "a\b" has the
    // administrator role, and "axb" and "member0" are in department 12, which is not managed.
    auto users = get("/api/records/users", manager_token_);
    ASSERT_EQ(users.status, 200) << users.body;
    EXPECT_EQ(users.header("content-type"), "application/json");
    EXPECT_EQ(field_of(users.json(), "username"), std::vector<std::string>{"a%b"});
    // Both fields are internal to the view and must not reach the client, in the plain list or in
    // the paged one.
    EXPECT_FALSE(users.json()[0].contains("org_num"));
    EXPECT_FALSE(users.json()[0].contains("_is_managed_member"));

    // Department 11 is managed but disabled, so it drops out of the choice as well.
    auto departments = get("/api/records/user-departments", manager_token_);
    ASSERT_EQ(departments.status, 200);
    EXPECT_EQ(field_of(departments.json(), "name"), std::vector<std::string>{"研发部"});

    auto paged = get("/api/records/users?paged=true", manager_token_);
    // The restriction must apply to the count too, or the total would reveal users the manager
    // cannot see.
    EXPECT_EQ(paged.json()["total"], 1);
}

TEST_F(RecordViews, TheAdministratorListsEveryUserNewestFirst) {
    auto users = get("/api/records/users?q=zzz", admin_token_);  // a search without "paged" is ignored
    ASSERT_EQ(users.status, 200);
    auto names = field_of(users.json(), "username");
    // This is the exact reverse of the order of insertion, and it includes administrators and the
    // user of the disabled department.
    EXPECT_EQ(names, (std::vector<std::string>{"axb", "a\\b", "a_b", "a%b", "member0", "mgr", "admin"}));
    auto first = users.json()[0];
    EXPECT_EQ(first["department_name"], "销售部");
    EXPECT_EQ(first["account_state"], "启用");
    // A user without extra roles gets an empty array and not null, and one without a face gets the
    // status "missing".
    EXPECT_EQ(first["extra_role_ids"], nlohmann::json::array());
    EXPECT_EQ(first["face_status"], "missing");
    EXPECT_EQ(first["profile_version"].get<std::string>().size(), 32u);
}

TEST_F(RecordViews, PagedUsersClampThePageAndMatchSearchCharactersLiterally) {
    // Values out of range are moved to the nearest limit and not refused: page 0 becomes 1 and
    // page size 1000 becomes 200.
    auto page = get("/api/records/users?paged=true&page=0&page_size=1000", admin_token_);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.json()["page"], 1);
    EXPECT_EQ(page.json()["page_size"], 200);
    EXPECT_EQ(page.json()["total"], 7);
    EXPECT_EQ(page.json()["rows"].size(), 7u);
    EXPECT_FALSE(page.json()["rows"][0].contains("_is_managed_member"));

    // The values are URL-encoded: %25 is a percent sign, %5C a backslash and + a blank. As an
    // unescaped pattern, "a_b" would match all four three-letter names, but exactly one is
    // expected. "+AXB+" shows that the search is trimmed and ignores case.
    for (auto [q, expected] : std::vector<std::pair<std::string, std::string>>{
             {"a%25b", "a%b"}, {"a_b", "a_b"}, {"a%5Cb", "a\\b"}, {"+AXB+", "axb"}}) {
        auto r = get("/api/records/users?paged=true&q=" + q, admin_token_);
        ASSERT_EQ(r.status, 200) << q;
        EXPECT_EQ(field_of(r.json()["rows"], "username"), std::vector<std::string>{expected}) << q;
    }

    // Department 10 holds mgr, "a%b" and "a\b". Page 2 of size 3 starts after them, so it is
    // empty, while the total stays 3 and the page is not moved back.
    auto narrow = get("/api/records/users?paged=true&page=2&page_size=3&department_id=10", admin_token_);
    EXPECT_EQ(narrow.json()["total"], 3);
    EXPECT_EQ(narrow.json()["rows"], nlohmann::json::array());
}

TEST_F(RecordViews, AHugePageIsHeldWhereItsOffsetStillFits) {
    // The page is held at the largest 64-bit value divided by the page size, here
    // 1317624576693539401, so that multiplying it by 7 cannot overflow.
    auto r = get("/api/records/users?paged=true&page=9223372036854775807&page_size=7", admin_token_);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["page"], std::numeric_limits<std::int64_t>::max() / 7);
    EXPECT_EQ(r.json()["rows"], nlohmann::json::array());

    // For size 200 the page becomes 46116860184273879 and the offset 9223372036854775600, just
    // below the 64-bit limit.
    UsersPage p = users_page(std::numeric_limits<std::int64_t>::max(), 200);
    EXPECT_EQ(p.page, std::numeric_limits<std::int64_t>::max() / 200);
    EXPECT_EQ(p.offset, (p.page - 1) * 200);
    // An absent page size means 50, but a given 0 is raised to 1, so absent and zero are different
    // cases.
    EXPECT_EQ(users_page(std::nullopt, std::nullopt).page_size, 50);
    EXPECT_EQ(users_page(-5, 0).page, 1);
    EXPECT_EQ(users_page(-5, 0).page_size, 1);
}

TEST_F(RecordViews, MalformedQueriesAre400) {
    // In turn: a repeated key, a page that is no number, a flag that is no boolean, and a
    // department id beyond 32 bits. Unlike a page out of range, these are refused.
    for (const char* q : {"page=1&page=2", "page=x", "paged=yes", "department_id=99999999999"}) {
        auto r = get(std::string("/api/records/users?") + q, admin_token_);
        EXPECT_EQ(r.status, 400) << q;
        EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string: ")) << r.body;
    }
}

TEST_F(RecordViews, DepartmentsShowTheirParentAndEnabledRooms) {
    auto r = get("/api/records/departments", admin_token_);
    ASSERT_EQ(r.status, 200) << r.body;
    auto rows = r.json();
    // The rows follow sort (1, 2, 3) and not the id. The administrator sees the disabled
    // department, but not the one of organisation 2.
    ASSERT_EQ(field_of(rows, "name"), (std::vector<std::string>{"停用部", "研发部", "销售部"}));
    EXPECT_EQ(rows[0]["parent_name"], "研发部");
    EXPECT_EQ(rows[0]["department_state"], "停用");
    // A department without a parent gets this fixed text in place of a name.
    EXPECT_EQ(rows[1]["parent_name"], "顶级部门");
    // Of the rooms "1, 2" only the first is named, because room 2 is disabled.
    EXPECT_EQ(rows[1]["room_names"], "A 室");
    EXPECT_EQ(rows[1]["editable"], true);
}

TEST_F(RecordViews, EventsShowAuditRowsWithTheirLabelAndNegativeIds) {
    // The two times lie 100 seconds apart and after the think_event row's 1600000000, which fixes
    // the order of the merged list.
    db().exec("INSERT INTO ruvodev_native.audit (org, actor, action, resource_id, severity, category, changed_at) VALUES "
              "(1, 0, 'roles.update', 5, 'warn', 'org', to_timestamp(1700000000)), "
              "(1, 0, 'ops.retry_queues', 1, 'warn', 'system', to_timestamp(1700000100))");
    db().exec("INSERT INTO vorn_common.think_event (org_num, name, type, status, create_time, deal_time, handling) VALUES "
              "(1, '同步失败', 2, 0, 1600000000, 0, '')");
    auto r = get("/api/records/events", admin_token_);
    ASSERT_EQ(r.status, 200) << r.body;
    auto rows = r.json();
    ASSERT_EQ(rows.size(), 3u);
    // This action is shown under its own name, while roles.update below gets its Chinese label.
    EXPECT_EQ(rows[0]["name"], "ops.retry_queues");
    EXPECT_EQ(rows[1]["name"], "编辑角色");
    // Audit rows carry negative ids, which keeps them apart from the think_event rows in the same
    // list.
    EXPECT_LT(rows[1]["id"].get<std::int64_t>(), 0);
    EXPECT_EQ(rows[1]["create_time"], 1700000000);
    EXPECT_EQ(rows[1]["log_type"], "重要");
    // Actor 0 belongs to no account and is shown as the system itself.
    EXPECT_EQ(rows[1]["actor_name"], "系统自动");
    EXPECT_EQ(rows[2]["log_status"], "失败");
    EXPECT_EQ(rows[2]["log_type"], "警告");
    // A stored time of 0 and an empty handling text mean that nothing is recorded, so the answer
    // gives null for both.
    EXPECT_TRUE(rows[2]["deal_time"].is_null());
    EXPECT_TRUE(rows[2]["handling"].is_null());
}

TEST_F(RecordViews, ApiLogRowsOfABatchStandUnderTheirHeader) {
    // The value 'B1' in the time column ties rows 100 to 102 together. Row 100 is their header,
    // although it belongs to organisation 0, and row 103 has an empty value there and stands
    // alone.
    db().exec("INSERT INTO vorn_common.think_api_log (id, org_num, oid, time, type, status, describe, ipv_address, create_time) VALUES "
              "(100, 0, '0', 'B1', 1, 0, '批量同步', '', 500), "
              "(101, 1, 'x', 'B1', 1, 0, '第一步', '10.0.0.1', 501), "
              "(102, 1, 'x', 'B1', 1, 3, '第二步', '', 502), "
              "(103, 1, 'x', '', 2, 0, '单条', '10.0.0.9', 400)");
    auto r = get("/api/records/api-logs", admin_token_);
    ASSERT_EQ(r.status, 200) << r.body;
    auto rows = r.json();
    // Four stored rows become two entries, since 101 and 102 appear only inside their header. The
    // batch comes first, being newer (500 against 400).
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], 100);
    EXPECT_EQ(rows[0]["batch"], "B1");
    EXPECT_EQ(rows[0]["log_type"], "钉钉");
    // The header reads 异常 although its own stored status is 0; step 102, with status 3, reads the
    // same.
    EXPECT_EQ(rows[0]["log_status"], "异常");
    EXPECT_TRUE(rows[0]["ipv_address"].is_null());
    // The steps arrive as JSON text inside a string field, so they have to be parsed a second
    // time.
    auto detail = nlohmann::json::parse(rows[0]["detail_records"].get<std::string>());
    ASSERT_EQ(detail.size(), 2u);
    EXPECT_EQ(detail[0]["describe"], "第一步");
    EXPECT_EQ(detail[1]["log_status"], "异常");
    EXPECT_EQ(rows[1]["id"], 103);
    EXPECT_EQ(rows[1]["log_type"], "企业微信");
    EXPECT_EQ(rows[1]["ipv_address"], "10.0.0.9");
    // An entry outside a batch has null here and not an empty list.
    EXPECT_TRUE(rows[1]["detail_records"].is_null());
}

TEST_F(RecordViews, PackagesListTheirFilesWithoutTheAssetStore) {
    // The packages area's schema step seeds the standard device types; the row stands in where it did not.
    db().exec("INSERT INTO ruvodev_dingding.think_device_types (id, org_num, type_name, default_code) VALUES (1, 999999, '终端', 1) "
              "ON CONFLICT (id) DO NOTHING");
    // Package 1 has blanks around its version and an image id but no file, package 2 has a file,
    // and package 3 names install type 99, for which no device type is set up here.
    db().exec("INSERT INTO ruvodev_dingding.think_apk_renew (id, org_num, install_type, version_code, describe, create_time, "
              "present_code, image_id) VALUES (1, 1, 1, ' 1.0 ', '旧版', 100, 0, 7), (2, 1, 1, '2.0', '新版', 200, 1, 0), "
              "(3, 1, 99, '3.0', '无类型', 300, 0, 0)");
    // The bytea literal holds two bytes, which is where the expected size_bytes of 2 comes from.
    db().exec("INSERT INTO ruvodev_native.apk_files (package_id, file_name, content, sha256, background) VALUES "
              "(2, 'b.apk', '\\x0102'::bytea, 'ab', '')");
    auto r = get("/api/records/packages", admin_token_);
    ASSERT_EQ(r.status, 200) << r.body;
    auto rows = r.json();
    // Package 3 is left out for want of its device type, and the newer package 2 comes before
    // package 1.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], 2);
    EXPECT_EQ(rows[0]["file_name"], "b.apk");
    EXPECT_EQ(rows[0]["size_bytes"], 2);
    EXPECT_EQ(rows[0]["has_background"], false);
    EXPECT_EQ(rows[1]["version_code"], "1.0");
    // Without a file row the size is null, which a client can tell from an empty file of size 0.
    EXPECT_TRUE(rows[1]["size_bytes"].is_null());
    EXPECT_EQ(rows[1]["legacy_background_id"], 7);
    // The answer is written again from the decoded value, keys in byte order.
    EXPECT_LT(r.body.find("\"create_time\""), r.body.find("\"describe\""));
}

}  // namespace
}  // namespace tessaro::records
