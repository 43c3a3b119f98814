// Saving and deleting departments through the real server: locks, version tokens, the tree and name
// rules, rooms, every blocker of a deletion, and the audit rows in the same transaction.
#include <gtest/gtest.h>

#include "support/console.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

// Each test works in an organisation number of its own, so department names, audit rows and
// accounts of one test do not disturb the checks of another. The helpers read the table directly,
// and requests go through a Console that carries the session of a newly inserted administrator.
class DepartmentRoutes : public DatabaseTest {
protected:
    // The fixture only borrows the shared server; nothing here stops or frees it.
    static void SetUpTestSuite() {
        server_ = &shared_server();
    }
    // An administrator with the department rule in a fresh organisation.
    static Console admin_of(int org, const std::string& rules = "34", int scope = 2) {
        // The new role's id becomes part of the username, so a test can call this several times
        // for one organisation, as the permission test does with 109, and still get distinct
        // accounts.
        int role = insert_role(db(), {.org_num = org, .rules = rules, .scope = scope});
        int user = insert_account(db(), {.org_num = org, .username = "admin" + std::to_string(role), .role_id = role,
                                         .oid = "oid-" + std::to_string(org)});
        return Console(server_->client(), insert_session(db(), user));
    }
    // The expression is pasted into the SELECT as it stands, so callers can pass several columns
    // joined together, or count(*) to ask whether the row still exists.
    static std::string column(int department, const std::string& expr) {
        return db().scalar("SELECT " + expr + " FROM vorn_common.think_department WHERE id = " + std::to_string(department));
    }
    // xmin is the PostgreSQL system column with the id of the transaction that wrote the current
    // row version. Every committed update of the row changes it, which makes it usable as a
    // version token without a column of its own.
    static std::string version(int department) { return column(department, "xmin::text"); }
    // Joined in the order of the audit ids, so the text also shows the sequence in which the rows
    // were written.
    static std::string audit(int org) {
        return db().scalar("SELECT string_agg(action || ':' || resource_id, ',' ORDER BY id) FROM ruvodev_native.audit "
                           "WHERE org = " + std::to_string(org));
    }
    // The fields a save requires and no optional ones: version, status, rooms, default_room and
    // booking_access are left out, so tests can merge in just the one they are about.
    static json body(std::string name, int parent = 0) {
        return json{{"name", std::move(name)}, {"description", ""}, {"parent", parent}, {"sort", 0}};
    }
    // The version is read at the moment of the call. Build the body anew for each request, since a
    // successful save makes the earlier token stale.
    static json update(int department, json b) {
        b["version"] = version(department);
        return b;
    }
    static inline ServerProcess* server_ = nullptr;  // the shared one
};

TEST_F(DepartmentRoutes, CreationFillsTheDefaultsAndWritesItsAuditRow) {
    auto console = admin_of(101);
    auto r = console.send("POST", "/api/departments", json{{"name", "  研发部 "}, {"description", " 说明 "},
                                                           {"parent", 0}, {"sort", 3}});
    ASSERT_EQ(r.status, 200) << r.body;
    int id = r.json()["id"];
    // The whole body is compared, so a further field in the answer would fail here.
    EXPECT_EQ(r.body, json({{"id", id}}).dump());
    // The name is trimmed while the description keeps its blanks. Status becomes 1 and
    // default_room 0 without being sent. concat_ws skips NULLs, so the two empty places in the
    // expected text also prove that room_id and ruvodev_type hold empty text, not NULL.
    EXPECT_EQ(column(id, "concat_ws('|', org_num, name, description, pid, sort, status, room_id, default_room, "
                         "ruvodev_type, oid, create_time > 0, last_time > 0)"),
              "101|研发部| 说明 |0|3|1||0||oid-101|t|t");
    EXPECT_EQ(audit(101), "departments.create:" + std::to_string(id));
}

TEST_F(DepartmentRoutes, NamesAreUniqueAmongSiblingsIgnoringCase) {
    auto console = admin_of(102);
    // Stored without its outer blanks, so SALES below collides after both trimming and case
    // folding.
    int first = console.send("POST", "/api/departments", body(" Sales ")).json()["id"];
    int other_parent = console.send("POST", "/api/departments", body("Other")).json()["id"];
    auto same = console.send("POST", "/api/departments", body("SALES"));
    EXPECT_EQ(same.status, 409);
    EXPECT_EQ(same.body, error_body("同一上级下已有同名部门"));
    // The same name under another parent is accepted, because the rule covers siblings only.
    EXPECT_EQ(console.send("POST", "/api/departments", body("sales", other_parent)).status, 200);
    EXPECT_EQ(console.send("PUT", "/api/departments/" + std::to_string(first), update(first, body("Sales"))).status, 200)
        << "saving a department with its own name";

    std::string hundred, description(101, 'd');
    // Each of these characters takes three bytes in UTF-8, so the accepted name has 100 characters
    // but 300 bytes: the limit counts characters.
    for (int i = 0; i < 100; ++i) hundred += "部";
    EXPECT_EQ(console.send("POST", "/api/departments", body(hundred)).status, 200);
    // Each case breaks one rule of the body. The description has 101 characters, and the blank
    // name is one that trimming leaves empty.
    struct Case {
        json body;
        const char* story;
    } refused[] = {{body(hundred + "部"), "101 characters"},
                   {body("  "), "a blank name"},
                   {json{{"name", "d"}, {"description", description}, {"parent", 0}, {"sort", 0}}, "a long description"},
                   {merged(body("s"), {{"status", 2}}), "status 2"},
                   {merged(body("n"), {{"status", -1}}), "a negative status"},
                   {body("p", -1), "a negative parent"}};
    // Values outside their range get 400 with one general message, unlike the 409 of a name clash,
    // which names its reason.
    for (auto& c : refused) {
        auto r = console.send("POST", "/api/departments", c.body);
        EXPECT_EQ(r.status, 400) << c.story;
        EXPECT_EQ(r.body, error_body("请检查提交的内容")) << c.story;
    }
}

TEST_F(DepartmentRoutes, UpdatesNeedTheCurrentVersionAndAnEditableDepartment) {
    auto console = admin_of(103);
    int id = console.send("POST", "/api/departments", body("总部")).json()["id"];
    std::string path = "/api/departments/" + std::to_string(id);
    // Kept from before the first successful save, to be sent again later as a stale token.
    std::string before = version(id);
    // A missing version gets the conflict message, not a complaint about the body's form, so an
    // update cannot skip the check by leaving the token out.
    EXPECT_EQ(console.send("PUT", path, body("总部2")).body, error_body("部门已被更新，请重新打开核对")) << "no version";
    EXPECT_EQ(console.send("PUT", path, merged(body("总部2"), {{"version", "1"}})).status, 409);
    EXPECT_EQ(console.send("PUT", path, update(id, body("总部2"))).body, json({{"id", id}}).dump());
    // The save changed the row's xmin, so the token remembered above no longer matches and the
    // next request gets 409.
    EXPECT_NE(version(id), before);
    EXPECT_EQ(console.send("PUT", path, merged(body("总部3"), {{"version", before}})).status, 409) << "a stale version";

    // Three departments that this administrator may not edit: the built-in default one, one with a
    // system code, and one of another organisation.
    int built_in = insert_department(db(), {.org_num = 103, .name = "默认", .default_code = 1});
    int system = insert_department(db(), {.org_num = 103, .name = "系统", .system_code = -1});
    int foreign = insert_department(db(), {.org_num = 104, .name = "他组织"});
    for (int d : {built_in, system, foreign, 0}) {
        // The update carries the row's current version for the three inserted departments, so
        // their 403 comes from the department itself and not from a stale token.
        auto r = console.send("PUT", "/api/departments/" + std::to_string(d), update(d, body("x")));
        EXPECT_EQ(r.status, 403) << d;
        EXPECT_EQ(r.body, error_body("当前账号没有此权限"));
    }
    // The body has no version either, yet the answer is 400: the path is read before the version
    // is looked at.
    EXPECT_EQ(console.send("PUT", "/api/departments/abc", body("x")).status, 400) << "the path reader refuses";
}

TEST_F(DepartmentRoutes, TheTreeStaysFreeOfCycles) {
    auto console = admin_of(105);
    // A chain of three, top above mid above low, gives both a direct and an indirect way to close
    // a loop.
    int top = console.send("POST", "/api/departments", body("顶")).json()["id"];
    int mid = console.send("POST", "/api/departments", body("中", top)).json()["id"];
    int low = console.send("POST", "/api/departments", body("底", mid)).json()["id"];
    int foreign = insert_department(db(), {.org_num = 106});
    std::string top_path = "/api/departments/" + std::to_string(top);
    // Top under itself is the shortest loop. Top under low would run top, low, mid and back to
    // top. The last two ids are no loops: one belongs to another organisation and the other stands
    // for a department that does not exist. All four get the same answer.
    for (int parent : {top, low, foreign, 999999}) {
        auto r = console.send("PUT", top_path, update(top, body("顶", parent)));
        EXPECT_EQ(r.status, 400) << parent;
        EXPECT_EQ(r.body, error_body("上级部门不可用，或会形成循环"));
    }
    // Any department of the organisation may be a parent, disabled ones too; an unchanged parent is
    // not checked again.
    int disabled = insert_department(db(), {.org_num = 105, .status = 0});
    // Low moves from mid to a disabled department, so this parent is a new choice and does pass
    // through the check.
    EXPECT_EQ(console.send("PUT", "/api/departments/" + std::to_string(low), update(low, body("底", disabled))).status, 200);
    // The parent is switched off behind the server's back. This rewrites the row of top, not of
    // mid, and the next save sends top again as the unchanged parent.
    db().exec("UPDATE vorn_common.think_department SET status = 0 WHERE id = " + std::to_string(top));
    EXPECT_EQ(console.send("PUT", "/api/departments/" + std::to_string(mid), update(mid, body("中2", top))).status, 200);
}

TEST_F(DepartmentRoutes, RoomListsKeepDisabledRoomsAndDropVanishedOnes) {
    const int org = 107;
    auto console = admin_of(org);
    int area = insert_area(db(), {.org_num = org});
    int off_area = insert_area(db(), {.org_num = org, .disabled = 1});
    // The rooms cover each reason for refusal: r2 is disabled, others are not usable, lie in a
    // disabled area or belong to another organisation. Only r1 and r3 are free of all of these.
    int r1 = insert_room(db(), {.org_num = org, .area_id = area});
    int r2 = insert_room(db(), {.org_num = org, .area_id = area, .disabled = 1});
    int r3 = insert_room(db(), {.org_num = org, .area_id = area});
    int unusable = insert_room(db(), {.org_num = org, .area_id = area, .usable = 0});
    int in_off_area = insert_room(db(), {.org_num = org, .area_id = off_area});
    int foreign = insert_room(db(), {.org_num = org + 1, .area_id = area});
    // Joins ids with commas and no blanks, the form in which the server stores a saved list.
    auto list = [](std::initializer_list<int> ids) {
        std::string s;
        for (int id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
        return s;
    };
    // The stored list starts with the disabled r2 and the enabled r3, with r3 as the default.
    int d = insert_department(db(), {.org_num = org, .name = "会务", .room_id = list({r2, r3}), .default_room = r3});
    std::string path = "/api/departments/" + std::to_string(d);

    // r3 is sent twice and r2 not at all. The result is r1, r2, r3: the repeat goes, the ids are
    // sorted, and the disabled r2 stays although the request did not name it.
    auto r = console.send("PUT", path, update(d, merged(body("会务"), {{"rooms", {r3, r1, r3}}})));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(column(d, "room_id"), list({r1, r2, r3}));
    // No default_room was sent, so the stored one stays as long as it is still in the list.
    EXPECT_EQ(column(d, "default_room"), std::to_string(r3));
    EXPECT_EQ(console.send("PUT", path, update(d, merged(body("会务"), {{"rooms", json::array({r1})}}))).status, 200);
    // r3 is enabled and was left out, so it goes. r2 is disabled and was left out, so it stays.
    EXPECT_EQ(column(d, "room_id"), list({r1, r2}));
    EXPECT_EQ(column(d, "default_room"), "0") << "the default fell out of the list";
    // An empty list is not the same as an absent one: it removes the enabled rooms, and only the
    // disabled r2 is left.
    EXPECT_EQ(console.send("PUT", path, update(d, merged(body("会务"), {{"rooms", json::array()}}))).status, 200);
    EXPECT_EQ(column(d, "room_id"), std::to_string(r2));

    // r2 is refused here although the stored list contains it. A disabled room is carried along
    // silently but may not be chosen in a request.
    for (int room : {r2, foreign, 999999}) {
        auto refused = console.send("PUT", path, update(d, merged(body("会务"), {{"rooms", {room}}})));
        EXPECT_EQ(refused.body, error_body("所选区域配置已不可用")) << room;
    }
    // Without rooms the stored text is tidied: blanks, repeats, non-numbers and vanished rooms go.
    db().exec("UPDATE vorn_common.think_department SET room_id = ' 999999," + std::to_string(r3) + ",x," +
              std::to_string(r3) + "' WHERE id = " + std::to_string(d));
    // Of the four entries written above, 999999, r3, x and r3 again, a single r3 survives a save
    // that does not mention rooms.
    EXPECT_EQ(console.send("PUT", path, update(d, body("会务"))).status, 200);
    EXPECT_EQ(column(d, "room_id"), std::to_string(r3));

    // A null in rooms means that the field is left out of the request, so the default is judged
    // against the stored list; otherwise it is judged against the list sent with it.
    struct Case {
        json rooms;
        int default_room;
        int status;
        const char* story;
    } defaults[] = {{json(nullptr), r3, 200, "a usable room of the stored list"},
                    {json(nullptr), r1, 400, "a room outside the list"},
                    {json({unusable}), unusable, 400, "an unusable room"},
                    {json({in_off_area}), in_off_area, 400, "a room in a disabled area"},
                    {json({r1}), r1, 200, "a room of the new list"},
                    {json(nullptr), 0, 200, "0 clears the default"}};
    // The cases run in order on one department and build on each other. The list starts as r3
    // alone, so r1 is refused as a default in the second case and accepted in the fifth, where the
    // request also puts it in the list.
    for (const auto& c : defaults) {
        json b = update(d, body("会务"));
        b["default_room"] = c.default_room;
        if (!c.rooms.is_null()) b["rooms"] = c.rooms;
        auto answer = console.send("PUT", path, b);
        EXPECT_EQ(answer.status, c.status) << c.story << answer.body;
        // The message is about the default room, not about the chosen rooms, even where the
        // request sends the same room in both fields.
        if (c.status == 400) {
            EXPECT_EQ(answer.body, error_body("默认区域配置不可用")) << c.story;
        }
    }
    // The last case cleared the default that the fifth had set to r1.
    EXPECT_EQ(column(d, "default_room"), "0");
    auto fresh = console.send("POST", "/api/departments", merged(body("新"), {{"default_room", r3}}));
    EXPECT_EQ(fresh.body, error_body("默认区域配置不可用")) << "a new department has no rooms yet";
}

TEST_F(DepartmentRoutes, TheDirectoryViewShowsStateParentRoomsAndWhetherEditable) {
    const int org = 113;
    int area = insert_area(db(), {.org_num = org});
    int a = insert_room(db(), {.org_num = org, .name = "甲室", .area_id = area});
    int b = insert_room(db(), {.org_num = org, .name = "乙室", .area_id = area});
    int off = insert_room(db(), {.org_num = org, .name = "停室", .area_id = area, .disabled = 1});
    int top = insert_department(db(), {.org_num = org, .name = "总部", .default_code = 1});
    // The ids are stored in the order b, off, a, with a blank and a line break between them, to
    // show that the view copes with text that is not tidy.
    int d = insert_department(db(), {.org_num = org, .name = "分部", .pid = top, .status = 0,
                                     .room_id = std::to_string(b) + ", " + std::to_string(off) + ",\n" + std::to_string(a)});
    // The last field compares the view's version with the row's own xmin, because a client sends
    // back the version it was shown.
    auto row = [&](int id) {
        return db().scalar("SELECT concat_ws('|', department_state, editable, parent_name, room_names, version = '" +
                           version(id) + "') FROM ruvodev_native.v_departments_directory WHERE id = " + std::to_string(id));
    };
    // 甲室 comes first although its id is stored last, so the view does not follow the stored order.
    // The disabled 停室 is left out of the names.
    EXPECT_EQ(row(d), "停用|t|总部|甲室、乙室|t");
    // Only four fields appear for five expressions: concat_ws skips NULL, so room_names is NULL,
    // not empty, for a department without rooms. The built-in department is not editable, and a
    // missing parent is shown as 顶级部门.
    EXPECT_EQ(row(top), "启用|f|顶级部门|t");
}

TEST_F(DepartmentRoutes, BookingAccessIsStoredInTheOlderForm) {
    auto console = admin_of(108);
    int d = console.send("POST", "/api/departments", merged(body("预订"), {{"booking_access", "all"}})).json()["id"];
    // The word in the request and the stored text differ: all becomes the two older words joined
    // by a comma.
    EXPECT_EQ(column(d, "ruvodev_type"), "norepeat,repeat");
    std::string path = "/api/departments/" + std::to_string(d);
    EXPECT_EQ(console.send("PUT", path, update(d, merged(body("预订"), {{"status", 0}}))).status, 200);
    // The two columns are joined without a separator, so the final 0 is the new status. The save
    // changed that and left the booking text alone.
    EXPECT_EQ(column(d, "ruvodev_type || status"), "norepeat,repeat0") << "absent keeps the stored value";
    // The remaining words map one to one: single to norepeat, repeat to itself, none to no.
    for (auto [word, stored] : {std::pair{"single", "norepeat"}, {"repeat", "repeat"}, {"none", "no"}}) {
        EXPECT_EQ(console.send("PUT", path, update(d, merged(body("预订"), {{"booking_access", word}}))).status, 200);
        EXPECT_EQ(column(d, "ruvodev_type"), stored);
    }
    // A word outside the known set is refused with 422, the answer for a body of the wrong shape,
    // and not with the 400 used for values out of range.
    auto unknown = console.send("PUT", path, update(d, merged(body("预订"), {{"booking_access", "some"}})));
    EXPECT_EQ(unknown.status, 422);
}

TEST_F(DepartmentRoutes, TheReadersAndThePermissionComeFirst) {
    auto console = admin_of(109);
    // Three different failures of reading: required fields are missing (422), the text is not JSON
    // (400), and no content type is given (415).
    EXPECT_EQ(console.send("POST", "/api/departments", json{{"name", "x"}}).status, 422);
    EXPECT_EQ(console.send_text("POST", "/api/departments", "{", "application/json").status, 400);
    EXPECT_EQ(console.send_text("POST", "/api/departments", "{}", "").status, 415);
    // Each pair lacks one half of the permission: the first has scope 2 without rule 34, the
    // second has rule 34 but only scope 1. Both are needed.
    for (auto [rules, scope] : {std::pair{"30,33", 2}, {"34", 1}}) {
        auto other = admin_of(109, rules, scope);
        auto r = other.send("POST", "/api/departments", body("无权"));
        EXPECT_EQ(r.status, 403) << rules;
        EXPECT_EQ(r.body, error_body("当前账号没有此权限"));
    }
    // Sent on the bare client, without the session that Console carries. The answer is 403, not
    // the 401 that a read with an ended session gets.
    auto no_header = server_->client().send_json("POST", "/api/departments", body("x"));
    EXPECT_EQ(no_header.status, 403);
}

TEST_F(DepartmentRoutes, DeletionIsAllOrNothingAndAuditedInIdOrder) {
    const int org = 110;
    auto console = admin_of(org);
    int parent = insert_department(db(), {.org_num = org, .name = "父"});
    int child = insert_department(db(), {.org_num = org, .name = "子", .pid = parent});
    int fresh = insert_department(db(), {.org_num = org, .name = "新"});
    // The version is read when the target is built, so a target made earlier would go stale if its
    // department were saved in between.
    auto target = [](int id) { return json{{"id", id}, {"version", version(id)}}; };

    // Only the middle target has a wrong version, yet the whole request is refused. The checks
    // below still find the child and the fresh department, so nothing was deleted around it.
    auto stale = console.send("DELETE", "/api/departments",
                              json::array({target(fresh), json{{"id", parent}, {"version", "1"}}, target(child)}));
    EXPECT_EQ(stale.body, error_body("部门已更新，请刷新后核对"));
    // The parent cannot go alone while its child exists. The later request that names both
    // succeeds, because children within the same selection do not count.
    EXPECT_EQ(console.send("DELETE", "/api/departments", json::array({target(parent)})).body,
              error_body("仍有下级部门，请先调整上级关系或一并选择"));
    // An empty selection and one that names a department twice are both malformed, even though the
    // repeated target is valid in itself.
    for (const json& b : {json::array(), json::array({target(fresh), target(fresh)})}) {
        auto r = console.send("DELETE", "/api/departments", b);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, error_body("请检查提交的内容"));
    }
    // Sent with the child first, while the audit rows come out with the parent first: they follow
    // the ids, not the order of the request.
    auto done = console.send("DELETE", "/api/departments", json::array({target(child), target(parent)}));
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.body, R"({"count":2})");
    EXPECT_EQ(db().scalar("SELECT count(*) FROM vorn_common.think_department WHERE id IN (" + std::to_string(parent) +
                          "," + std::to_string(child) + ")"),
              "0");
    EXPECT_EQ(audit(org), "departments.delete:" + std::to_string(parent) + ",departments.delete:" + std::to_string(child));
    // The fresh department appeared in two refused requests and is still there.
    EXPECT_EQ(column(fresh, "count(*)"), "1");

    int built_in = insert_department(db(), {.org_num = org, .default_code = 1});
    int foreign = insert_department(db(), {.org_num = org + 1});
    // Each request pairs a deletable department with one that is not. All three reasons give the
    // same message, so the answer does not reveal whether an id exists in another organisation.
    for (int id : {built_in, foreign, 999999})
        EXPECT_EQ(console.send("DELETE", "/api/departments", json::array({target(fresh), json{{"id", id}, {"version", "x"}}})).body,
                  error_body("部门不存在或不可删除，请刷新后核对"))
            << id;
}

TEST_F(DepartmentRoutes, DeletionIsRefusedWhileAnythingStillRefersToTheDepartment) {
    const int org = 111;
    auto console = admin_of(org);
    int role = insert_role(db(), {.org_num = org, .title = "员工", .scope = 0});
    // Sends the current version, so that a refusal comes from a reference to the department and
    // not from the token.
    auto try_delete = [&](int d) {
        return console.send("DELETE", "/api/departments", json::array({json{{"id", d}, {"version", version(d)}}}));
    };
    std::string o = std::to_string(org);
    // Each case creates one reference and expects the message for its kind. The config value has
    // blanks around the id, so the setting has to be matched by its number and not by its exact
    // text.
    struct Case {
        std::string setup;  // with {d} for the department id; empty: a switched-off account of it
        const char* message;
    } cases[] = {
        {"", "部门仍有关联账号，请先调整成员归属"},
        {"INSERT INTO vorn_common.think_admin2 (org_num, department_id) VALUES (" + o + ", {d})",
         "部门仍有关联账号，请先调整成员归属"},
        {"INSERT INTO ruvodev_dingding.think_entry (org_num, department_id) VALUES (" + o + ", {d})",
         "部门仍有关联第三方同步成员记录"},
        {"INSERT INTO vorn_common.think_wecom_member_department (org_num, department_id) VALUES (" + o + ", {d})",
         "部门仍有关联第三方同步成员记录"},
        {"INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (" + o + ", 'default_department', ' {d} ')",
         "该部门仍被设为新成员默认部门或存在待激活邀请，请先调整配置"},
        {"INSERT INTO ruvodev_native.org_invitations (org_num, token_hash, department_id, role_id, expires_at, "
         "created_by) VALUES (" + o + ", 'open{d}', {d}, 1, now() + interval '1 day', 1)",
         "该部门仍被设为新成员默认部门或存在待激活邀请，请先调整配置"},
    };
    // A new department for each case keeps the references apart. Otherwise the blocker of the
    // first case would hide those of the later ones.
    for (const auto& c : cases) {
        int d = insert_department(db(), {.org_num = org});
        std::string sql = c.setup;
        // Replaces every placeholder, as the invitation row has two. The search restarts from the
        // beginning, which ends because the inserted digits never form a new placeholder.
        for (auto at = sql.find("{d}"); at != std::string::npos; at = sql.find("{d}")) sql.replace(at, 3, std::to_string(d));
        if (sql.empty())
            insert_account(db(), {.org_num = org, .username = "off" + std::to_string(d), .disable = 0, .department_id = d});
        else
            db().exec(sql);
        // The 409 here also covers the switched-off account: being disabled does not release the
        // department, while being soft-deleted does, as shown further down.
        auto r = try_delete(d);
        EXPECT_EQ(r.status, 409) << sql;
        EXPECT_EQ(r.body, error_body(c.message)) << sql;
    }
    // Rows of other organisations, and invitations that are no longer open, do not count.
    int d = insert_department(db(), {.org_num = org});
    // Both ids are needed as text, because these rows mix references from the next organisation
    // with invitations of this one.
    std::string ds = std::to_string(d), other = std::to_string(org + 1);
    // Each invitation fails to be open for one reason alone: the first is pending and unused but
    // past its time, the second is in time but already used, the third is in time and unused but
    // revoked. An invitation blocks only when none of these applies.
    db().exec("INSERT INTO vorn_common.think_admin2 (org_num, department_id) VALUES (" + other + ", " + ds + ");"
              "INSERT INTO ruvodev_dingding.think_entry (org_num, department_id) VALUES (" + other + ", " + ds + ");"
              "INSERT INTO ruvodev_native.org_invitations (org_num, token_hash, department_id, role_id, expires_at, status, "
              "used_count, created_by) VALUES (" + o + ", 'expired', " + ds + ", 1, now() - interval '1 day', 'pending', 0, 1), (" +
              o + ", 'used', " + ds + ", 1, now() + interval '1 day', 'pending', 1, 1), (" + o + ", 'revoked', " + ds +
              ", 1, now() + interval '1 day', 'revoked', 0, 1)");
    EXPECT_EQ(try_delete(d).status, 200);

    // A soft-deleted member moves to the fallback department, the built-in default one first.
    int fallback = insert_department(db(), {.org_num = org, .name = "默认", .default_code = 1});
    int emptied = insert_department(db(), {.org_num = org});
    // Soft-deleted by is_delete, so the account does not block the deletion but still has a
    // department_id to be moved.
    int gone = insert_account(db(), {.org_num = org, .username = "gone", .role_id = role, .is_delete = 1, .department_id = emptied});
    EXPECT_EQ(try_delete(emptied).status, 200);
    EXPECT_EQ(db().scalar("SELECT department_id FROM vorn_common.think_admin WHERE id = " + std::to_string(gone)),
              std::to_string(fallback));
}

TEST_F(DepartmentRoutes, WithoutAFallbackDeletedMembersKeepTheirDepartment) {
    const int org = 112;
    auto console = admin_of(org);
    // The organisation's one department, so deleting it leaves nowhere to move the member.
    int only = insert_department(db(), {.org_num = org});
    int gone = insert_account(db(), {.org_num = org, .username = "gone", .is_delete = 1, .department_id = only});
    auto r = console.send("DELETE", "/api/departments", json::array({json{{"id", only}, {"version", version(only)}}}));
    EXPECT_EQ(r.status, 200) << r.body;
    // The account keeps the id of a department that is gone, so code that reads deleted accounts
    // must not expect to find that row.
    EXPECT_EQ(db().scalar("SELECT department_id FROM vorn_common.think_admin WHERE id = " + std::to_string(gone)),
              std::to_string(only));
}

}  // namespace
}  // namespace tessaro::testing
