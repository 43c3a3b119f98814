// The open department routes through the real server: the active tree, create and rewrite by
// external id, update by reference with the parent check, soft delete of empty departments, and the
// batch upsert with its two passes, its savepoint per parent link, and a race with console writes.
#include <gtest/gtest.h>

#include <thread>

#include "people_fixture.hpp"

namespace tessaro::testing {
namespace {

// Tests seed departments, roles and accounts directly in the database, drive the routes with a
// key, and then compare the answers with what the tables hold. Calls go through call() or open(),
// except where a body must be malformed, which needs the raw client. Parent links are the common
// thread: single writes and batch items by id refuse a bad parent, while batch links by external
// id are dropped without failing the item, and has_cycle() checks the stored tree afterwards. Log
// rows, audit rows and events are checked beside the answers where a write should leave them.
class OpenDepartments : public PeopleTest {};

constexpr std::string_view kDepartments = "/api/open/v1/departments";
constexpr std::string_view kBatch = "/api/open/v1/departments/batch-upsert";

// std::string(n, c) can repeat only a single byte, whereas one Chinese character takes three.
// repeat("部", 101) is 101 characters in 303 bytes, which tells a limit in characters from one in
// bytes.
std::string repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

std::string at(std::int32_t id) { return "/api/open/v1/departments/" + std::to_string(id); }

TEST_F(OpenDepartments, AnEmptyOrganisationListsNoDepartments) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org);
    auto r = call("GET", kDepartments, bearer(key));
    ASSERT_EQ(r.status, 200) << r.body;
    // Json::array() is spelled out so that the expected text holds [] for an organisation without
    // departments.
    EXPECT_EQ(r.body, (Json{{"departments", Json::array()}, {"ok", true}, {"org_num", org.num}}).dump());
}

TEST_F(OpenDepartments, ListsTheActiveTreeInSortOrderWithParentsRoomsAndMembers) {
    GatewayOrg org = make_org();
    // The last argument makes this department inactive. It must be absent from the list, yet its
    // child still reports it as parent.
    std::int32_t gone = department(org, "旧总部", 0, "hq-old", 0);
    std::int32_t a = department(org, "研发", gone, "rd");
    std::int32_t b = department(org, "销售");
    // The room list mixes blanks, a word and an empty entry; only the numbers survive, in their
    // order: 12, 7, 3. An extra_json that is an array rather than an object is answered as an
    // empty object.
    exec("UPDATE vorn_common.think_department SET sort = NULL, room_id = '12, 7,x,,3', default_room = 7, "
         "extra_json = '[1]'::jsonb WHERE id = " + s(a));
    // last_time comes back as updated_at, hence the 99 expected below.
    exec("UPDATE vorn_common.think_department SET sort = 5, extra_json = '{\"k\":1}'::jsonb, last_time = 99 WHERE id = " + s(b));
    std::int32_t c = department(org, "财务");
    exec("UPDATE vorn_common.think_department SET sort = 5 WHERE id = " + s(c));
    RoleRow staff{.org_num = org.num, .title = "员工", .scope = 0};
    std::int32_t role = insert_role(db(), staff);
    // Of the four accounts in this department only m1 counts as a member. The others each differ
    // in one column, disable 0, status 0 or is_delete 1, so member_count must be 1.
    insert_account(db(), {.org_num = org.num, .username = "m1", .role_id = role, .department_id = a});
    insert_account(db(), {.org_num = org.num, .username = "m2", .role_id = role, .disable = 0, .department_id = a});
    insert_account(db(), {.org_num = org.num, .username = "m3", .role_id = role, .status = 0, .department_id = a});
    insert_account(db(), {.org_num = org.num, .username = "m4", .role_id = role, .is_delete = 1, .department_id = a});

    ApiKey key = insert_key(org);
    auto r = call("GET", kDepartments, bearer(key));
    ASSERT_EQ(r.status, 200) << r.body;
    Json list = r.json()["departments"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], b);
    EXPECT_EQ(list[1]["id"], c);  // the same sort: by id
    EXPECT_EQ(list[2]["id"], a);  // no sort: last
    // The whole item is compared as text, which also catches members that are added, lost or given
    // another type.
    EXPECT_EQ(list[0].dump(), (Json{{"default_room_id", 0}, {"description", ""}, {"external_id", ""},
                                    {"extra_json", {{"k", 1}}}, {"id", b}, {"member_count", 0}, {"name", "销售"},
                                    {"org_num", org.num}, {"parent_external_id", ""}, {"parent_id", 0}, {"pid", 0},
                                    {"room_id", ""}, {"room_ids", Json::array()}, {"sort", 5}, {"updated_at", 99}})
                                  .dump());
    // The inactive parent is left out of the list, but the link to it is neither hidden nor reset.
    EXPECT_EQ(list[2]["parent_external_id"], "hq-old");
    EXPECT_EQ(list[2]["pid"], gone);
    EXPECT_EQ(list[2]["room_ids"], Json::array({12, 7, 3}));
    EXPECT_EQ(list[2]["default_room_id"], 7);
    EXPECT_EQ(list[2]["extra_json"], Json::object());
    EXPECT_EQ(list[2]["member_count"], 1);
}

TEST_F(OpenDepartments, ScopesDecideWhoMayListAndWrite) {
    GatewayOrg org = make_org();
    // Write permission does not include reading: this key may change departments and is still
    // refused the list.
    ApiKey writer = insert_key(org, {.scopes = {"org:write"}});
    auto r = call("GET", kDepartments, bearer(writer));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, open_error("INSUFFICIENT_SCOPE", "当前 API Key 缺少所需权限：org:read"));
    ApiKey reader = insert_key(org, {.scopes = {"org:read"}});
    r = call("POST", kDepartments, bearer(reader), Json{{"name", "研发"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, open_error("INSUFFICIENT_SCOPE", "当前 API Key 缺少所需权限：org:write"));
    // A call refused for its scope leaves a log row as well.
    EXPECT_EQ(log_rows(reader, 1).size(), 1u);

    // A read-only actor lists, but writes nothing: refused before the department right is looked at.
    std::int32_t auditor = employee(org, "auditor", 1, /*readonly=*/true);
    ApiKey audit_key = directory_key(org, auditor);
    // The list succeeds with the same key, so the refusal of the write below comes from the actor
    // and not from a missing read scope.
    EXPECT_EQ(call("GET", kDepartments, bearer(audit_key)).status, 200);
    r = call("POST", kDepartments, bearer(audit_key), Json{{"name", "研发"}});
    EXPECT_EQ(r.body, open_error("READONLY_ACTOR", "只读审计角色不可通过开放接口执行写操作"));
}

TEST_F(OpenDepartments, TheDepartmentRightIsAdministratorOrRule34) {
    GatewayOrg org = make_org();
    // This account lacks the department right although its key passes the scope check: the scope
    // belongs to the key, the right to the actor.
    std::int32_t plain = employee(org, "plain", 1);  // rule 30 only
    auto r = open(directory_key(org, plain), "POST", kDepartments, Json{{"name", "研发"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, open_error("FORBIDDEN", "当前账号无部门管理权限"));
    // Rule 34 is the only rule of this role, so the 201 below can be credited to it alone.
    std::int32_t role = insert_role(db(), {.org_num = org.num, .title = "部门管理员", .rules = "34", .scope = 0});
    std::int32_t keeper = insert_account(db(), {.org_num = org.num, .username = "keeper", .role_id = role});
    r = open(directory_key(org, keeper), "POST", kDepartments, Json{{"name", "研发"}});
    EXPECT_EQ(r.status, 201) << r.body;
}

TEST_F(OpenDepartments, CreatesOnceThenRewritesByExternalId) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    std::int32_t parent = department(org, "总部", 0, "hq");
    // The name must lose its blanks, the parent is found through its external id, and a sort of
    // 123456 is cut to 99999 rather than refused.
    Json body{{"name", " 研发 "}, {"external_id", "rd"}, {"parent_external_id", "hq"}, {"sort", 123456},
              {"description", "写代码"}, {"extra_json", {{"cost", 7}}}};
    auto r = open(key, "POST", kDepartments, body);
    ASSERT_EQ(r.status, 201) << r.body;
    Json dept = r.json()["department"];
    EXPECT_EQ(r.json()["created"], true);
    EXPECT_EQ(dept["name"], "研发");
    EXPECT_EQ(dept["pid"], parent);
    EXPECT_EQ(dept["parent_external_id"], "hq");
    EXPECT_EQ(dept["sort"], 99999);
    EXPECT_EQ(dept["status"], 1);
    EXPECT_EQ(dept["extra_json"], (Json{{"cost", 7}}));
    std::int32_t id = dept["id"];

    // The second time it is the same department, rewritten: members not given reset.
    r = open(key, "POST", kDepartments, Json{{"name", "研发中心"}, {"external_id", "rd"}, {"sort", -5}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["created"], false);
    EXPECT_EQ(r.json()["department"]["id"], id);
    EXPECT_EQ(r.json()["department"]["pid"], 0);
    EXPECT_EQ(r.json()["department"]["sort"], 0);
    EXPECT_EQ(r.json()["department"]["description"], "");
    // Joining the actions in id order checks their number and sequence at once: one create, then
    // one update, both on the same department.
    EXPECT_EQ(q("SELECT string_agg(action, ',' ORDER BY id) FROM ruvodev_native.audit WHERE org = " + s(org.num) +
                " AND resource_id = " + s(id)),
              "departments.create,departments.update");
    Json rows = log_rows(key, 2);
    EXPECT_EQ(rows[0]["status_code"], 201);
    EXPECT_EQ(rows[0]["ok"], true);
    EXPECT_EQ(rows[0]["action"], "departments.create");
}

TEST_F(OpenDepartments, CreateRefusesBadFieldsAndSiblingNames) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    std::int32_t top = department(org, "Sales");
    struct Case {
        Json body;
        int status;
        std::string answer;
    };
    // A negative parent id and one that does not exist share a code but differ in text. " sales "
    // collides with the stored "Sales", so names are compared without blanks or case. The name
    // limit is counted in characters: 101 are refused here, and 100 are accepted below.
    const Case cases[] = {
        {{{"name", "   "}}, 400, open_error("INVALID_PARAMS", "部门名称须为 1–100 字")},
        {{{"name", repeat("部", 101)}}, 400, open_error("INVALID_PARAMS", "部门名称须为 1–100 字")},
        {{{"name", "a"}, {"description", std::string(101, 'd')}}, 400, open_error("INVALID_PARAMS", "部门描述不能超过 100 字")},
        {{{"name", "a"}, {"external_id", std::string(129, 'e')}}, 400, open_error("INVALID_PARAMS", "external_id 不能超过 128 字符")},
        {{{"name", "a"}, {"extra_json", {1, 2}}}, 400, open_error("INVALID_EXTRA_JSON", "extra_json 必须是 JSON 对象（Key-Value 结构）")},
        {{{"name", "a"}, {"parent_id", -1}}, 400, open_error("INVALID_PARENT", "上级部门 ID 无效")},
        {{{"name", "a"}, {"parent_id", 999999}}, 400, open_error("INVALID_PARENT", "上级部门不存在或会形成循环引用")},
        {{{"name", " sales "}}, 409, open_error("DEPARTMENT_EXISTS", "同一上级部门下已存在同名部门")},
    };
    for (const auto& c : cases) {
        auto r = open(key, "POST", kDepartments, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_EQ(r.body, c.answer) << c.body.dump();
    }
    // The same name under another parent, and a 100-character name, are accepted.
    std::string hundred = repeat("部", 100);
    // pid is another name for parent_id. The parent is itself called Sales, but only departments
    // under the same parent compete for a name.
    EXPECT_EQ(open(key, "POST", kDepartments, Json{{"name", "sales"}, {"pid", top}}).status, 201);
    EXPECT_EQ(open(key, "POST", kDepartments, Json{{"name", hundred}}).status, 201);
}

TEST_F(OpenDepartments, BodiesThatCannotBeReadAreRefusedBeforeTheKey) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    struct Case {
        std::string path;
        std::string body;
        int status;
    };
    // Text that is not JSON gives 400; valid JSON of the wrong shape gives 422. pid and parent_id
    // fill the same field, as do items and departments, so sending both is a duplicate. A
    // positional array must be complete: three of seven members are too few, even with nulls.
    const Case cases[] = {
        {std::string(kDepartments), R"({"pid": 7, "parent_id": 8})", 422},
        {std::string(kDepartments), R"({"sort": "3"})", 422},
        {std::string(kDepartments), R"({"sort": 1.5})", 422},
        {std::string(kDepartments), R"(["a", null, null])", 422},
        {std::string(kDepartments), R"({"name": "a"} x)", 400},
        {std::string(kBatch), R"({})", 422},
        {std::string(kBatch), R"({"items": [], "departments": []})", 422},
    };
    for (const auto& c : cases) {
        // The raw client sends the text unchanged, which the broken JSON needs. The answer is
        // plain text instead of the routes' usual JSON error.
        auto r = server().client().request("POST", c.path, bearer(key, {{"Content-Type", "application/json"}}), c.body);
        EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
        EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
    // Without a Content-Type the body is refused as an unsupported type, though its JSON is fine.
    auto r = server().client().request("POST", std::string(kDepartments), bearer(key), R"({"name":"a"})");
    EXPECT_EQ(r.status, 415);
    // A positional body of all seven members is read.
    r = server().client().request("POST", std::string(kDepartments), bearer(key, {{"Content-Type", "application/json"}}),
                                  R"(["位置", null, null, null, 3, null, null])");
    EXPECT_EQ(r.status, 201) << r.body;
}

TEST_F(OpenDepartments, UpdateMergesTheBodyAndKeepsTheTreeFreeOfCycles) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    // The tree is top, then mid, then low, with other beside it. The external id of low consists
    // of digits so that it can be mistaken for a department id.
    std::int32_t top = department(org, "总部", 0, "hq");
    std::int32_t mid = department(org, "研发", top, "rd");
    std::int32_t low = department(org, "前端", mid, "123");
    std::int32_t other = department(org, "销售", 0);

    // PATCH is PUT, and is logged as PUT; a blank name keeps the stored one.
    auto r = open(key, "PATCH", at(mid), Json{{"name", "  "}, {"description", "新描述"}, {"sort", 250000}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["department"]["name"], "研发");
    EXPECT_EQ(r.json()["department"]["description"], "新描述");
    EXPECT_EQ(r.json()["department"]["sort"], 99999);
    EXPECT_EQ(r.json()["department"]["pid"], top);
    EXPECT_EQ(log_rows(key, 1)[0]["method"], "PUT");

    const std::string cycle = open_error("INVALID_PARENT", "上级部门不存在或会形成循环引用");
    // The shortest cycle: a department as its own parent.
    EXPECT_EQ(open(key, "PUT", at(mid), Json{{"parent_id", mid}}).body, cycle);
    // low lies below mid, which lies below top, so this link would close a ring of three. The next
    // line tries the same link through low's external id.
    EXPECT_EQ(open(key, "PUT", at(top), Json{{"parent_id", low}}).body, cycle);
    EXPECT_EQ(open(key, "PUT", at(top), Json{{"parent_external_id", "123"}}).body, cycle);
    EXPECT_EQ(open(key, "PUT", at(mid), Json{{"parent_id", -1}}).body, open_error("INVALID_PARENT", "上级部门 ID 无效"));
    // The name is checked against the siblings at the destination: top already has a child called
    // 研发, so the combined rename and move is refused.
    EXPECT_EQ(open(key, "PUT", at(other), Json{{"name", "研发"}, {"parent_id", top}}).body,
              open_error("DEPARTMENT_EXISTS", "同一上级部门下已存在同名部门"));
    // The digits of an external id are read as an id first, "ext:" only as an external id.
    r = open(key, "PUT", "/api/open/v1/departments/ext:123", Json{{"parent_id", 0}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["department"]["id"], low);
    EXPECT_EQ(r.json()["department"]["pid"], 0);
    EXPECT_FALSE(has_cycle(org.num));

    std::int32_t builtin = department(org, "内置");
    // A system_code of -1 marks a built-in department. It is refused even for an empty body, with
    // a text that differs from the one for an unknown reference.
    exec("UPDATE vorn_common.think_department SET system_code = -1 WHERE id = " + s(builtin));
    EXPECT_EQ(open(key, "PUT", at(builtin), Json::object()).body,
              open_error("DEPARTMENT_NOT_FOUND", "部门不存在或为系统内置部门"));
    EXPECT_EQ(open(key, "PUT", "/api/open/v1/departments/nope", Json::object()).body,
              open_error("DEPARTMENT_NOT_FOUND", "未找到指定部门（支持 id 或 external_id）"));
}

TEST_F(OpenDepartments, DeletesOnlyEmptyOrdinaryDepartments) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    std::int32_t parent = department(org, "总部", 0, "hq");
    std::int32_t child = department(org, "研发", parent);
    // An inactive child, which must not keep its parent from being deleted.
    department(org, "旧部门", parent, "", 0);
    std::int32_t staffed = department(org, "销售");
    // A disabled account still blocks the deletion, although the list leaves such accounts out of
    // member_count.
    insert_account(db(), {.org_num = org.num, .username = "x", .disable = 0, .department_id = staffed});
    std::int32_t fixed = department(org, "默认");
    // A default_code of 1 protects this department although it has neither children nor members.
    exec("UPDATE vorn_common.think_department SET default_code = 1 WHERE id = " + s(fixed));

    EXPECT_EQ(open(key, "DELETE", at(parent)).body,
              open_error("DEPARTMENT_HAS_CHILDREN", "该部门下仍有子部门，请先迁移或删除子部门"));
    EXPECT_EQ(open(key, "DELETE", at(staffed)).body,
              open_error("DEPARTMENT_HAS_MEMBERS", "该部门下仍有在编员工，请先调岗后再删除"));
    EXPECT_EQ(open(key, "DELETE", at(fixed)).body, open_error("FORBIDDEN", "不能删除系统默认或内置部门"));
    // The leaf goes first; its parent was refused above while this child was active.
    auto r = open(key, "DELETE", at(child));
    EXPECT_EQ(r.body, (Json{{"deleted", true}, {"id", child}, {"ok", true}}).dump());
    EXPECT_EQ(open(key, "DELETE", at(child)).body,
              open_error("DEPARTMENT_NOT_FOUND", "未找到指定部门（支持 id 或 external_id）"));
    // Only deleted children are left: the parent goes too, and its external id is free again.
    EXPECT_EQ(open(key, "DELETE", "/api/open/v1/departments/ext:hq").status, 200);
    EXPECT_EQ(open(key, "POST", kDepartments, Json{{"name", "新总部"}, {"external_id", "hq"}}).status, 201);
    // One audit row for the child and one for the parent; the refused deletions leave none.
    EXPECT_EQ(q("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'departments.delete' AND org = " + s(org.num)), "2");
}

TEST_F(OpenDepartments, EveryWriteRaisesTheDepartmentEventAfterItsCommit) {
    GatewayOrg org = make_org();
    // Subscribed before the first write, so that the created event is included.
    subscribe(org);
    ApiKey key = directory_key(org);
    auto r = open(key, "POST", kDepartments, Json{{"name", "研发"}, {"external_id", "rd"}});
    std::int32_t id = r.json()["department"]["id"];
    open(key, "PUT", at(id), Json{{"name", "研发部"}});
    open(key, "DELETE", at(id));
    open(key, "POST", kDepartments, Json{{"name", "  "}});  // refused: no event
    // One item succeeds and one is refused, yet the batch raises a single event. It counts only
    // the written item and carries the organisation's number as resource_id, since no single
    // department stands for it.
    open(key, "POST", kBatch, Json{{"items", {{{"name", "a"}}, {{"name", " "}}}}});
    Json expected = {
        {{"action", "created"}, {"department_id", id}, {"event", "org.department.changed"}, {"external_id", "rd"},
         {"name", "研发"}, {"org_num", org.num}, {"resource_id", id}},
        {{"action", "updated"}, {"department_id", id}, {"event", "org.department.changed"}, {"name", "研发部"},
         {"org_num", org.num}, {"resource_id", id}},
        {{"action", "deleted"}, {"department_id", id}, {"event", "org.department.changed"}, {"org_num", org.num},
         {"resource_id", id}},
        {{"action", "batch_upsert"}, {"created", 1}, {"event", "org.department.changed"}, {"org_num", org.num},
         {"resource_id", org.num}, {"updated", 0}},
    };
    // The events are compared as one ordered list, so an extra event from the refused POST would
    // fail here too.
    EXPECT_EQ(events(org), expected);
}

// Name and external id are the same text, such as d0 and d1 for two items with prefix "d", so a
// test can point to another item by its number. Zero items give an empty array.
Json items_of(std::size_t n, const std::string& prefix) {
    Json items = Json::array();
    for (std::size_t i = 0; i < n; ++i)
        items.push_back(Json{{"name", prefix + std::to_string(i)}, {"external_id", prefix + std::to_string(i)}});
    return items;
}

TEST_F(OpenDepartments, ABatchHoldsOneTo500Items) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    const std::string count = open_error("INVALID_PARAMS", "单批部门数量须为 1–500 条");
    EXPECT_EQ(open(key, "POST", kBatch, Json{{"items", Json::array()}}).body, count);
    EXPECT_EQ(open(key, "POST", kBatch, Json{{"items", items_of(501, "d")}}).body, count);
    // The department right is tested first, even for an empty list.
    EXPECT_EQ(open(directory_key(org, employee(org, "plain")), "POST", kBatch, Json{{"items", Json::array()}}).body,
              open_error("FORBIDDEN", "当前账号无部门管理权限"));

    Json items = items_of(500, "d");
    // Each item hangs under the one before it, a chain 500 levels deep. Only d0 has no parent,
    // hence the 499 rows with a pid above 0.
    for (std::size_t i = 1; i < 500; ++i) items[i]["parent_external_id"] = "d" + std::to_string(i - 1);
    // The list is sent as departments here and as items below; both names are accepted.
    auto r = open(key, "POST", kBatch, Json{{"departments", items}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["created"], 500);
    EXPECT_EQ(r.json()["failed"], 0);
    EXPECT_EQ(r.json()["ok"], true);
    EXPECT_EQ(q("SELECT count(*) FROM vorn_common.think_department WHERE org_num = " + s(org.num) + " AND pid > 0"), "499");
    // Sent again, every item is an update.
    r = open(key, "POST", kBatch, Json{{"items", items}});
    EXPECT_EQ(r.json()["updated"], 500);
    EXPECT_FALSE(has_cycle(org.num));
}

TEST_F(OpenDepartments, BatchItemsSeeEachOtherAndRefusalsStayItemResults) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    // The first item names a parent that appears only after it, so links have to wait until all
    // items are stored. The third repeats the external id of the second and updates that row.
    // Created are items 0, 1 and 5, updated is item 2, and failed are items 3 and 4.
    Json items = {
        {{"name", "子部门"}, {"external_id", "c"}, {"parent_external_id", "p"}},
        {{"name", "上级"}, {"external_id", "p"}},
        {{"name", "上级改名"}, {"external_id", "p"}},
        {{"name", "  "}},
        {{"name", "x"}, {"extra_json", "text"}},
        {{"name", "自己"}, {"external_id", "self"}, {"parent_external_id", "self"}},
    };
    auto r = open(key, "POST", kBatch, Json{{"items", items}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json a = r.json();
    EXPECT_EQ(a["ok"], false);
    EXPECT_EQ(a["created"], 3);
    EXPECT_EQ(a["updated"], 1);
    EXPECT_EQ(a["failed"], 2);
    EXPECT_EQ(a["results"][2]["action"], "updated");
    EXPECT_EQ(a["results"][2]["id"], a["results"][1]["id"]);
    EXPECT_EQ(a["results"][3].dump(), (Json{{"code", "INVALID_PARAMS"}, {"error", "部门名称不能为空且不超过 100 字"},
                                            {"external_id", ""}, {"index", 3}, {"ok", false}})
                                          .dump());
    EXPECT_EQ(a["results"][4]["code"], "INVALID_EXTRA_JSON");
    // An item that names itself as parent is still written and counts as a success.
    EXPECT_EQ(a["results"][5]["ok"], true);
    std::int32_t child = a["results"][0]["id"];
    // q() returns text, so the JSON id is dumped to plain digits for the comparison.
    EXPECT_EQ(q("SELECT pid FROM vorn_common.think_department WHERE id = " + s(child)),
              a["results"][1]["id"].dump());
    // The batch is logged as a success although an item was refused.
    Json rows = log_rows(key, 1);
    EXPECT_EQ(rows[0]["status_code"], 200);
    EXPECT_EQ(rows[0]["ok"], true);
}

// Pass 1 holds a parent given by id to the rules of every other department writer: a department of
// another organisation, an inactive one, or one below the item itself is refused for that item alone.
TEST_F(OpenDepartments, BatchParentIdsMustBeActiveDepartmentsOfTheOrganisationOutsideTheItem) {
    GatewayOrg org = make_org();
    GatewayOrg stranger = make_org();
    ApiKey key = directory_key(org);
    std::int32_t foreign = department(stranger, "外部");
    std::int32_t top = department(org, "总部", 0, "top");
    std::int32_t below = department(org, "研发", top, "below");
    std::int32_t closed = department(org, "撤销", 0, "", 0);
    // Item 1 refers to the existing top by external id and asks to be placed under its own child.
    // Only the last item has a usable parent, and it comes after three refusals to show that they
    // do not end the batch.
    Json items = {
        {{"name", "外挂"}, {"parent_id", foreign}},
        {{"name", "总部"}, {"external_id", "top"}, {"parent_id", below}},
        {{"name", "挂靠"}, {"parent_id", closed}},
        {{"name", "正常"}, {"parent_id", top}},
    };
    auto r = open(key, "POST", kBatch, Json{{"items", items}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json a = r.json();
    for (int i : {0, 1, 2}) {
        EXPECT_EQ(a["results"][i]["code"], "INVALID_PARENT") << i;
        EXPECT_EQ(a["results"][i]["error"], "上级部门不存在或会形成循环引用") << i;
    }
    EXPECT_EQ(a["results"][3]["ok"], true);
    EXPECT_EQ(a["failed"], 3);
    // A refused item must not leave a row linked to the other organisation's department behind.
    EXPECT_EQ(q("SELECT count(*) FROM vorn_common.think_department WHERE pid = " + s(foreign)), "0");
    EXPECT_EQ(q("SELECT pid FROM vorn_common.think_department WHERE id = " + s(top)), "0");
    EXPECT_FALSE(has_cycle(org.num));
}

TEST_F(OpenDepartments, BatchLinksByExternalIdNeverMakeACycle) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    std::int32_t top = department(org, "总部", 0, "top");
    std::int32_t mid = department(org, "研发", top, "mid");
    // The first item would put top under its own child mid, and the second names an external id
    // that nobody has.
    Json items = {{{"name", "总部"}, {"external_id", "top"}, {"parent_external_id", "mid"}},
                  {{"name", "无处"}, {"external_id", "n"}, {"parent_external_id", "nowhere"}}};
    auto r = open(key, "POST", kBatch, Json{{"items", items}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Both items succeed without their links, whereas a bad parent_id makes its item fail with
    // INVALID_PARENT.
    EXPECT_EQ(r.json()["ok"], true);
    EXPECT_EQ(q("SELECT pid FROM vorn_common.think_department WHERE id = " + s(top)), "0");
    EXPECT_EQ(q("SELECT pid FROM vorn_common.think_department WHERE id = " + s(mid)), s(top));
    EXPECT_FALSE(has_cycle(org.num));
}

// A parent link that the database refuses is undone alone, in its savepoint: the other links and
// items are committed, and the answer reports that item as failed rather than as written.
TEST_F(OpenDepartments, AFailedParentLinkIsReportedAndTheRestOfTheBatchIsKept) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    // The exception is raised only when the pid of the row named 断链 changes, so the row itself can
    // be inserted and just its later link fails. IS DISTINCT FROM also works if one side is null.
    exec("CREATE OR REPLACE FUNCTION refuse_department_link() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF NEW.name = '断链' AND NEW.pid IS DISTINCT FROM OLD.pid THEN RAISE EXCEPTION 'link refused'; END IF; "
         "RETURN NEW; END $$");
    // The trigger's name and its WHEN clause carry the organisation's number, so departments of
    // other organisations are not affected.
    exec("CREATE TRIGGER refuse_link_" + s(org.num) + " BEFORE UPDATE ON vorn_common.think_department FOR EACH ROW "
         "WHEN (NEW.org_num = " + s(org.num) + ") EXECUTE FUNCTION refuse_department_link()");
    Json items = {{{"name", "上级"}, {"external_id", "p"}},
                  {{"name", "断链"}, {"external_id", "bad"}, {"parent_external_id", "p"}},
                  {{"name", "正常"}, {"external_id", "good"}, {"parent_external_id", "p"}}};
    auto r = open(key, "POST", kBatch, Json{{"items", items}});
    // Removed before the first ASSERT, which would return on failure and leave the trigger on the
    // table.
    exec("DROP TRIGGER refuse_link_" + s(org.num) + " ON vorn_common.think_department");
    ASSERT_EQ(r.status, 200) << r.body;
    Json a = r.json();
    EXPECT_EQ(a["ok"], false);
    // The item with the broken link moves from created to failed, so three items give 2 and 1.
    EXPECT_EQ(a["created"], 2);
    EXPECT_EQ(a["failed"], 1);
    EXPECT_EQ(a["results"][1]["ok"], false);
    EXPECT_EQ(a["results"][1]["code"], "DB_ERROR");
    EXPECT_NE(a["results"][1]["error"].get<std::string>().find("link refused"), std::string::npos);
    std::int32_t parent = a["results"][0]["id"];
    EXPECT_EQ(q("SELECT pid FROM vorn_common.think_department WHERE external_id = 'good' AND org_num = " + s(org.num)),
              s(parent));
    // The row of the failed item exists with pid 0: its insertion was kept and only the link was
    // undone.
    EXPECT_EQ(q("SELECT pid FROM vorn_common.think_department WHERE external_id = 'bad' AND org_num = " + s(org.num)), "0");
}

// Batches and console saves of one organisation's departments serialise on its department lock:
// whatever order they run in, the tree never holds a cycle.
TEST_F(OpenDepartments, ABatchRacingConsoleWritesLeavesATreeWithoutCycles) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    std::vector<std::int32_t> ids;
    // Eight top-level departments, d0 to d7 with external ids e0 to e7. Both writers use these
    // same rows, so their links can combine into rings.
    for (int i = 0; i < 8; ++i) ids.push_back(department(org, "d" + std::to_string(i), 0, "e" + std::to_string(i)));
    std::atomic<bool> stop{false};
    // The thread uses the test's locals by reference and must be joined before they go. The main
    // loop therefore uses EXPECT only: an ASSERT would return past the join and end the program.
    std::thread console_writer([&] {
        for (int round = 0; round < 40 && !stop; ++round) {
            // Moves department a under department b, in the other direction of the batch's links.
            std::int32_t a = ids[round % 8], b = ids[(round + 1) % 8];
            // xmin changes whenever PostgreSQL writes a new version of the row, so a batch that
            // gets in between makes this version stale. The console's answer is not examined; only
            // the resulting tree matters.
            std::string version = q("SELECT xmin::text FROM vorn_common.think_department WHERE id = " + s(a));
            console(org, "PUT", "/api/departments/" + s(a),
                    Json{{"name", "d" + std::to_string(round % 8)}, {"description", ""}, {"parent", b}, {"sort", 0},
                         {"version", version}});
        }
    });
    for (int round = 0; round < 10; ++round) {
        Json items = Json::array();
        // Item i is put under the department 1, 2 or 3 places before it, depending on the round:
        // item 0 goes under e7, then e6, then e5. Adding 7 keeps the number from turning negative.
        // The eight links together always close at least one ring, so each batch asks for links
        // that cannot all be kept.
        for (int i = 0; i < 8; ++i)
            items.push_back(Json{{"name", "d" + std::to_string(i)}, {"external_id", "e" + std::to_string(i)},
                                 {"parent_external_id", "e" + std::to_string((i + 7 - round % 3) % 8)}});
        auto r = open(key, "POST", kBatch, Json{{"items", items}});
        EXPECT_EQ(r.status, 200) << r.body;
        // Checked while the console thread may still be writing, so the tree must be sound between
        // writes and not just at the end.
        EXPECT_FALSE(has_cycle(org.num)) << round;
    }
    // Ends the console loop early if its 40 rounds are not over. It may still finish a write after
    // the last check above, which is why the tree is checked once more after the join.
    stop = true;
    console_writer.join();
    EXPECT_FALSE(has_cycle(org.num));
}

}  // namespace
}  // namespace tessaro::testing
