// Creating accounts and editing profiles through the real server.
#include <future>

#include "users/people_server.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

// Sends account creation and profile edits to a running server as signed-in users, then reads the
// database to see what was stored, which audit entries were written and which sessions remain.
// Creation tests use the fixed organisations 201 to 204, and profile tests take new numbers from a
// counter starting at 210. That separation matters because audit trails and area lists are
// compared as complete strings. Profile saves also carry a version that is read from the account
// first, so the order of reading and saving decides whether a save is accepted or refused as
// stale.
class AccountRoutes : public PeopleRoutes {};

// The padding around the real name is deliberate: the creation test expects it back without
// spaces. Callers add or replace fields through merged, so this body holds no optional field.
json new_user(const std::string& username, int department, int role) {
    return json{{"username", username}, {"real_name", " 新成员 "}, {"password", "initial-pw-1"},
                {"department", department}, {"role", role}};
}

TEST_F(AccountRoutes, ANewAccountMustChangeItsPasswordAndIsAudited) {
    const int org = 201;
    int admin = administrator(org, "1,30");
    int dept = insert_department(db(), {.org_num = org});
    int plain = insert_role(db(), {.org_num = org, .title = "员工", .rules = "1", .scope = 0});
    auto console = console_of(admin);
    // The employee number and card are padded as well, so the comparison below proves that they
    // are trimmed before storage.
    auto r = console.send("POST", "/api/users", merged(new_user(" zhang ", dept, plain), {{"user_num", " E-7 "}, {"card", " 99 "}}));
    ASSERT_EQ(r.status, 200) << r.body;
    int id = r.json()["id"];
    EXPECT_EQ(r.body, json({{"id", id}}).dump());
    // concat_ws drops a NULL together with its separator. The five bars after the 1 therefore
    // prove that nickname, phone, email and englishName are stored as empty strings, not NULL. The
    // last column keeps just the bcrypt prefix with cost 12, because the rest of the hash differs
    // from run to run.
    EXPECT_EQ(account(id, "concat_ws('|', username, real_name, card, user_num, resetting_code, nickname, phone, email, "
                          "\"englishName\", department_id, groupid, disable, status, is_delete, left(password, 7))"),
              "zhang|新成员|99|E-7|1|||||" + std::to_string(dept) + "|" + std::to_string(plain) + "|1|1|0|$2b$12$");
    EXPECT_EQ(audit(org), "users.create:" + std::to_string(id));

    // Differs from the stored "zhang" in case alone, so the conflict shows that login names are
    // compared without regard to case.
    auto taken = console.send("POST", "/api/users", new_user("ZHANG", dept, plain));
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.body, error_body("登录账号已被使用"));
    int no_num = console.send("POST", "/api/users", merged(new_user("li", dept, plain), {{"user_num", ""}})).json()["id"];
    EXPECT_EQ(account(no_num, "user_num IS NULL"), "t") << "an empty employee number is not written";

    // Each row spoils one thing in an otherwise acceptable body, so the message tells which check
    // answered: a password of 9 characters, a number of 65, a blank real name, a tab in the login
    // name, an unknown department or role, a blank public id. An unknown role gives 403, while an
    // unknown department gives 400.
    struct Case {
        json body;
        int status;
        const char* message;
    } refused[] = {
        {merged(new_user("p9", dept, plain), {{"password", "123456789"}}), 400, "初始密码须至少 10 个字符且不超过 72 字节"},
        {merged(new_user("n65", dept, plain), {{"user_num", std::string(65, '7')}}), 400, "请检查提交的内容"},
        {merged(new_user("blank", dept, plain), {{"real_name", "  "}}), 400, "请检查提交的内容"},
        {new_user("tab\tname", dept, plain), 400, "请检查提交的内容"},
        {new_user("nodept", 999999, plain), 400, "所选部门已停用或不可用，请重新选择"},
        {new_user("norole", dept, 999999), 403, "此角色不可分配"},
        {merged(new_user("area", dept, plain), {{"common_area_public_ids", {" "}}}), 400, "常用区域 public_id 无效"},
    };
    for (const auto& c : refused) {
        auto answer = console.send("POST", "/api/users", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body.dump();
        EXPECT_EQ(answer.body, error_body(c.message)) << c.body.dump();
    }
    // Missing fields are answered with 422, unlike the 400 for fields that are present but hold
    // unacceptable values.
    EXPECT_EQ(console.send("POST", "/api/users", json{{"username", "x"}}).status, 422);
    // Two successful creations give two entries; the conflict and the refused rows must leave no
    // trace in the audit.
    EXPECT_EQ(audit(org), "users.create:" + std::to_string(id) + ",users.create:" + std::to_string(no_num));
}

// The manager's role has scope 1 and lists one managed department. Creation works there with a
// scope 0 role, but fails for the other department and for a role of scope 2, with a different
// message for each.
TEST_F(AccountRoutes, ADepartmentManagerCreatesPlainMembersInTheirDepartmentsOnly) {
    const int org = 202;
    int managed = insert_department(db(), {.org_num = org});
    int other = insert_department(db(), {.org_num = org});
    int plain = insert_role(db(), {.org_num = org, .title = "员工", .rules = "1", .scope = 0});
    int admin_role = insert_role(db(), {.org_num = org, .title = "管", .rules = "1", .scope = 2});
    int manager_role = insert_role(db(), {.org_num = org, .title = "部门管理", .rules = "1,30", .scope = 1,
                                          .managed = std::to_string(managed)});
    auto console = console_of(member(org, "mgr", manager_role, managed));
    EXPECT_EQ(console.send("POST", "/api/users", new_user("a", managed, plain)).status, 200);
    EXPECT_EQ(console.send("POST", "/api/users", new_user("b", other, plain)).body, error_body("当前账号没有此权限"));
    EXPECT_EQ(console.send("POST", "/api/users", new_user("c", managed, admin_role)).body, error_body("此角色不可分配"));
    // Scope 2 without rule 30 is refused, so a wide scope does not replace the missing rule.
    int no_rule = insert_role(db(), {.org_num = org, .title = "无", .rules = "1", .scope = 2});
    EXPECT_EQ(console_of(member(org, "nr", no_rule, managed)).send("POST", "/api/users", new_user("d", managed, plain)).body,
              error_body("当前账号没有此权限"));
}

TEST_F(AccountRoutes, ConcurrentCreationOfOneNameGivesOneSuccessAndOneConflict) {
    const int org = 203;
    int admin = administrator(org, "1,30");
    int dept = insert_department(db(), {.org_num = org});
    int plain = insert_role(db(), {.org_num = org, .title = "员工", .rules = "1", .scope = 0});
    // Nothing forces the two requests to overlap, so several rounds with new names give the race
    // more chances to occur.
    for (int round = 0; round < 3; ++round) {
        std::string name = "same" + std::to_string(round);
        auto a = std::async(std::launch::async, [&] { return console_of(admin).send("POST", "/api/users", new_user(name, dept, plain)); });
        // Both threads capture the round's name by reference, so it must outlive them; the get
        // calls below wait for both before the round ends. This request uses "Same0" against
        // "same0", which makes the race cover the case-insensitive comparison too.
        auto b = std::async(std::launch::async, [&] {
            std::string upper = name;
            upper[0] = 'S';
            return console_of(admin).send("POST", "/api/users", new_user(upper, dept, plain));
        });
        int sa = a.get().status, sb = b.get().status;
        // Either request may win, so the statuses are compared as a sorted pair.
        EXPECT_EQ(std::min(sa, sb), 200);
        EXPECT_EQ(std::max(sa, sb), 409);
        // The organisation number is written into the query text and must change together with org
        // above.
        EXPECT_EQ(db().scalar("SELECT count(*) FROM vorn_common.think_admin WHERE org_num = 203 AND lower(username) = '" +
                              name + "'"),
                  "1");
    }
}

TEST_F(AccountRoutes, CommonAreasOfANewAccountAndTheAreaList) {
    const int org = 204;
    int admin = administrator(org, "1,30");
    int dept = insert_department(db(), {.org_num = org});
    int plain = insert_role(db(), {.org_num = org, .title = "员工", .rules = "1", .scope = 0});
    auto console = console_of(admin);
    EXPECT_EQ(console.get("/api/session/areas").body, R"({"areas":[]})");
    // The parent sorts after its child (2 against 1), so the list checked below must follow the
    // sort value and not the tree or the order of insertion. The disabled third area must be
    // missing from it.
    int site = insert_area(db(), {.org_num = org, .name = "园区", .sort = 2});
    int floor = insert_area(db(), {.org_num = org, .name = "一楼", .pid = site, .sort = 1});
    insert_area(db(), {.org_num = org, .name = "停用", .disabled = 1});
    std::string floor_public = db().scalar("SELECT public_id FROM ruvodev_dingding.think_area WHERE id = " + std::to_string(floor));
    // Names one area by id and the other by public id. The stored array joins both, with the plain
    // ids first.
    auto r = console.send("POST", "/api/users",
                          merged(new_user("areas", dept, plain), {{"common_area_ids", {site}}, {"common_area_public_ids", {floor_public}}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(account(r.json()["id"], "common_area_ids::text"), "{" + std::to_string(site) + "," + std::to_string(floor) + "}");

    // The list is for every signed-in user, also one who must first change the password.
    int pending = insert_account(db(), {.org_num = org, .username = "pending", .role_id = plain, .resetting_code = 1});
    auto list = console_of(pending).get("/api/session/areas");
    ASSERT_EQ(list.status, 200) << list.body;
    auto areas = list.json()["areas"];
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0]["id"], floor);
    EXPECT_EQ(areas[0]["label"], "园区 / 一楼");
    EXPECT_EQ(areas[0]["public_id"], floor_public);
    EXPECT_EQ(areas[1]["node_kind"], "zone");
    // Comparing the dumped text fixes the exact set of keys, including a null floor number and pid
    // 0 for a top-level area. The public id is generated, so it is copied from the answer and not
    // checked here.
    EXPECT_EQ(areas[1].dump(), json({{"floor_number", nullptr}, {"id", site}, {"label", "园区"}, {"name", "园区"},
                                     {"node_kind", "zone"}, {"pid", 0},
                                     {"public_id", areas[1]["public_id"]}}).dump());
    EXPECT_EQ(server().client().get("/api/session/areas").status, 401);
}

// Gives the profile tests an administrator, a plain member, two departments and two assignable
// roles in a new organisation per test.
class ProfileRoutes : public PeopleRoutes {
protected:
    // The administrator's rules 1, 2 and 30 include those of both plain_ (1) and second_ (2),
    // which keeps these roles in assignable range. Dropping the 2 would make the role tests fail
    // for the wrong reason.
    void SetUp() override {
        org_ = next_org_++;
        dept_ = insert_department(db(), {.org_num = org_});
        other_dept_ = insert_department(db(), {.org_num = org_});
        admin_ = administrator(org_, "1,2,30", &admin_role_);
        plain_ = insert_role(db(), {.org_num = org_, .title = "员工", .rules = "1", .scope = 0});
        second_ = insert_role(db(), {.org_num = org_, .title = "二", .rules = "2", .scope = 0});
        user_ = member(org_, "member", plain_, dept_);
    }
    // Reads the version at the moment of the call, so a body goes stale once a later save changes
    // a versioned field. Fields in extra replace the defaults, the version included. Role,
    // department, areas and employee number are left out unless a test adds them, and a left-out
    // field keeps its stored value.
    json profile(int user, json extra = json::object()) {
        json b{{"real_name", "名"}, {"nickname", "昵"}, {"phone", "1"}, {"email", "e@x.cn"}, {"version", profile_version(user)}};
        b.update(extra);
        return b;
    }
    HttpResult save(const Console& c, int user, const json& b) {
        return c.send("PUT", "/api/users/" + std::to_string(user) + "/profile", b);
    }
    // Returns the ids in ascending order joined by commas, or an empty string when there are no
    // rows, so results compare directly as text.
    std::string extra_roles(int user) {
        return db().scalar("SELECT coalesce(string_agg(role_id::text, ',' ORDER BY role_id), '') FROM ruvodev_native.user_roles "
                           "WHERE user_id = " + std::to_string(user));
    }
    // Static because GoogleTest builds a new fixture object for each test; a plain member would
    // hand out the same organisation again.
    static inline int next_org_ = 210;
    int org_, dept_, other_dept_, admin_, admin_role_, plain_, second_, user_;
};

TEST_F(ProfileRoutes, AStaleVersionIsRefusedAndNothingChanges) {
    auto console = console_of(admin_);
    // Taken before the first save, so it holds the version that this save makes obsolete.
    json old = profile(user_);
    auto first = save(console, user_, profile(user_, {{"real_name", "  新名 "}, {"card", ""}}));
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, json({{"id", user_}}).dump());
    // In PostgreSQL, || with a NULL operand yields NULL, so this result also proves that the
    // cleared card is an empty string.
    EXPECT_EQ(account(user_, "real_name || '|' || card"), "新名|");
    auto stale = save(console, user_, old);
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.body, error_body("用户资料已更新或不可用，请重新打开核对"));
    EXPECT_EQ(account(user_, "real_name"), "新名");
    // The employee number and platform ids are not part of the version.
    ASSERT_EQ(save(console, user_, profile(user_)).status, 200);
    // The save just above put the default values back, so the next one changes nothing but the
    // employee number and the platform id. This form, opened before it, must still be accepted.
    json open_form = profile(user_);
    EXPECT_EQ(save(console, user_, profile(user_, {{"user_num", "N1"}, {"dingding_id", " dd "}})).status, 200);
    EXPECT_EQ(save(console, user_, open_form).status, 200);
    // The older form saved last did not mention these two fields, and they keep their values.
    EXPECT_EQ(account(user_, "user_num || '|' || dingding_id"), "N1|dd");
    EXPECT_EQ(save(console, 999999, profile(user_)).status, 409) << "an administrator naming a missing account";
    std::string saved = "users.profile:" + std::to_string(user_);
    // Four saves succeeded; the stale one and the one for a missing account add no entry.
    EXPECT_EQ(audit(org_), saved + "," + saved + "," + saved + "," + saved);
}

TEST_F(ProfileRoutes, TheDirectoryShowsTheVersionTheEditorSendsBack) {
    // The extra role, area and card are set first so that the two versions are compared on an
    // account where these are filled in.
    add_extra_role(db(), user_, second_, org_);
    int area = insert_area(db(), {.org_num = org_});
    db().exec("UPDATE vorn_common.think_admin SET common_area_ids = '{" + std::to_string(area) + "}', card = 'c' WHERE id = " +
              std::to_string(user_));
    std::string listed = db().scalar("SELECT profile_version FROM ruvodev_native.v_users_directory WHERE id = " +
                                     std::to_string(user_));
    EXPECT_EQ(listed, profile_version(user_));
    EXPECT_EQ(save(console_of(admin_), user_, merged(profile(user_), {{"version", listed}})).status, 200);
}

TEST_F(ProfileRoutes, LimitsPlatformIdsAndThePositionalForm) {
    auto console = console_of(admin_);
    std::string long_id(129, 'w');
    EXPECT_EQ(save(console, user_, profile(user_, {{"feishu_open_id", long_id}})).body, error_body("请检查提交的内容"));
    // The character takes three bytes in UTF-8. A name of 1000 of them is 3000 bytes and passes,
    // while 1001 fails, so the limit counts characters.
    std::string thousand;
    for (int i = 0; i < 1000; ++i) thousand += "名";
    EXPECT_EQ(save(console, user_, profile(user_, {{"real_name", thousand}})).status, 200);
    EXPECT_EQ(save(console, user_, profile(user_, {{"real_name", thousand + "名"}})).status, 400);
    EXPECT_EQ(save(console, user_, profile(user_, {{"phone", std::string(21, '1')}})).status, 400);
    // Unlike creation, an edit accepts a blank real name and stores it as an empty string.
    EXPECT_EQ(save(console, user_, profile(user_, {{"real_name", "   "}})).status, 200);
    EXPECT_EQ(account(user_, "real_name"), "");

    // The array form depends on position: of its 16 elements, index 12 is the platform id checked
    // below and index 15 the version. A null leaves its field out, and shifting an element would
    // change its meaning.
    json positional = json::array({"位", "", "", "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, "fs-1", nullptr, nullptr, profile_version(user_)});
    EXPECT_EQ(save(console, user_, positional).status, 200);
    EXPECT_EQ(account(user_, "real_name || '|' || \"flyBook_open_id\""), "位|fs-1");

    // A department manager's platform ids are ignored, however long.
    int manager_role = insert_role(db(), {.org_num = org_, .title = "部门管理", .rules = "1,30", .scope = 1,
                                          .managed = std::to_string(dept_)});
    auto manager = console_of(member(org_, "mgr", manager_role, dept_));
    EXPECT_EQ(save(manager, user_, profile(user_, {{"feishu_open_id", long_id}, {"nickname", "经理改"}})).status, 200);
    // The nickname is saved while the id written by the administrator stays, although the same
    // long id was refused for the administrator. The column name is quoted because PostgreSQL
    // folds unquoted names to lower case.
    EXPECT_EQ(account(user_, "nickname || '|' || \"flyBook_open_id\""), "经理改|fs-1");
}

TEST_F(ProfileRoutes, DepartmentsAndCommonAreas) {
    auto console = console_of(admin_);
    int area = insert_area(db(), {.org_num = org_});
    EXPECT_EQ(save(console, user_, profile(user_, {{"department", dept_}, {"common_area_ids", {area}}})).status, 200);
    EXPECT_EQ(account(user_, "common_area_ids::text"), "{" + std::to_string(area) + "}");
    // Leaving the areas out keeps them through a move, whereas the empty list sent below clears
    // them.
    EXPECT_EQ(save(console, user_, profile(user_, {{"department", other_dept_}})).status, 200);
    EXPECT_EQ(account(user_, "department_id || '|' || common_area_ids::text"),
              std::to_string(other_dept_) + "|{" + std::to_string(area) + "}");
    EXPECT_EQ(save(console, user_, profile(user_, {{"common_area_ids", json::array()}})).status, 200);
    EXPECT_EQ(account(user_, "common_area_ids::text"), "{}");
    int inactive = insert_department(db(), {.org_num = org_, .status = 0});
    EXPECT_EQ(save(console, user_, profile(user_, {{"department", inactive}})).body,
              error_body("所选部门已停用或不可用，请重新选择"));
    // A save that names a department is logged as a transfer in place of a profile entry, so three
    // successful saves give three entries.
    EXPECT_EQ(audit(org_), "users.transfer:" + std::to_string(user_) + ",users.transfer:" + std::to_string(user_) +
                               ",users.profile:" + std::to_string(user_))
        << "naming the current department is a transfer too";
}

TEST_F(ProfileRoutes, RoleChangesStayInRangeAndSignTheAccountOut) {
    auto console = console_of(admin_);
    console_of(user_);  // an open session of the member
    std::string u = std::to_string(user_);
    // The requested roles are exactly what the member already has, and even that is refused.
    auto same = save(console, user_, profile(user_, {{"role", plain_}, {"extra_roles", json::array()}}));
    EXPECT_EQ(same.status, 403);
    EXPECT_EQ(same.body, error_body("当前角色或所选角色不在可管理范围内"));

    // The repeated id collapses and the primary role is dropped, so one extra row remains.
    EXPECT_EQ(save(console, user_, profile(user_, {{"extra_roles", {second_, second_, plain_}}})).status, 200);
    EXPECT_EQ(extra_roles(user_), std::to_string(second_)) << "the primary role is left out";
    EXPECT_EQ(sessions(user_), "0");
    // One save that touches roles writes two entries, the role entry first.
    EXPECT_EQ(audit(org_), "users.role:" + u + ",users.profile:" + u);

    // Making an extra role the primary one removes its extra row.
    EXPECT_EQ(save(console, user_, profile(user_, {{"role", second_}})).status, 200);
    // The request did not list extra roles, and the former primary role is not kept as one.
    EXPECT_EQ(account(user_, "groupid"), std::to_string(second_));
    EXPECT_EQ(extra_roles(user_), "");

    // Rule 99 is missing from the administrator's own rules, which puts this role out of range.
    int wider = insert_role(db(), {.org_num = org_, .title = "宽", .rules = "1,99", .scope = 0});
    int off = insert_role(db(), {.org_num = org_, .title = "停", .rules = "1", .scope = 0, .status = 0});
    EXPECT_EQ(save(console, user_, profile(user_, {{"extra_roles", {wider}}})).body,
              error_body("当前角色或所选角色不在可管理范围内"));
    EXPECT_EQ(save(console, user_, profile(user_, {{"extra_roles", {off}}})).status, 403) << "a switched-off role";
    // Written straight to the database, because the route has just refused to assign this role.
    add_extra_role(db(), user_, off, org_);
    EXPECT_EQ(save(console, user_, profile(user_, {{"extra_roles", {off, plain_}}})).status, 200)
        << "unless the account holds it already";
    EXPECT_EQ(extra_roles(user_), std::to_string(plain_ < off ? plain_ : off) + "," + std::to_string(plain_ < off ? off : plain_));

    // Eleven ids are sent, but second_ is now the primary role and is dropped before counting, so
    // ten pass. Replacing it with another role leaves eleven, which is refused.
    std::vector<int> eleven;
    for (int i = 0; i < 10; ++i) eleven.push_back(insert_role(db(), {.org_num = org_, .title = "r" + std::to_string(i), .rules = "1", .scope = 0}));
    eleven.push_back(second_);
    EXPECT_EQ(save(console, user_, profile(user_, {{"extra_roles", eleven}})).status, 200) << "ten remain";
    eleven.back() = insert_role(db(), {.org_num = org_, .title = "r10", .rules = "1", .scope = 0});
    EXPECT_EQ(save(console, user_, profile(user_, {{"extra_roles", eleven}})).body, error_body("请检查提交的内容"));
    EXPECT_EQ(save(console, user_, profile(user_, {{"extra_roles", {5, 5, 0}}})).status, 400);
    EXPECT_EQ(save(console, user_, profile(user_, {{"extra_roles", json::array()}})).status, 200);
    EXPECT_EQ(extra_roles(user_), "");
}

TEST_F(ProfileRoutes, NoRoleChangesOnOnesOwnOrABuiltInAccount) {
    auto console = console_of(admin_);
    EXPECT_EQ(save(console, admin_, profile(admin_, {{"nickname", "自己"}})).status, 200) << "one's own profile";
    // Even an empty list counts as a role change once the field is present.
    EXPECT_EQ(save(console, admin_, profile(admin_, {{"extra_roles", json::array()}})).body, error_body("当前账号没有此权限"));
    db().exec("UPDATE vorn_common.think_admin SET default_code = 1 WHERE id = " + std::to_string(user_));
    EXPECT_EQ(save(console, user_, profile(user_, {{"role", second_}})).body, error_body("当前账号没有此权限"));
    // The member belongs to this manager's department and no role is sent, so the built-in mark
    // alone causes the refusal.
    int manager_role = insert_role(db(), {.org_num = org_, .title = "部门管理", .rules = "1,30", .scope = 1,
                                          .managed = std::to_string(dept_)});
    EXPECT_EQ(save(console_of(member(org_, "m2", manager_role, dept_)), user_, profile(user_)).body,
              error_body("当前账号没有此权限"))
        << "a manager cannot reach a built-in account";
}

}  // namespace
}  // namespace tessaro::testing
