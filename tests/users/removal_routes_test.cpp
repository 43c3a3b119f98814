// Deleting and transferring batches of accounts through the real server.
#include "users/people_server.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

// Like the other people tests, each test here has its own organisation, so the audit can be
// compared as a whole string and an empty audit means that nothing was done.
class RemovalRoutes : public PeopleRoutes {
protected:
    void SetUp() override {
        org_ = next_org_++;
        dept_ = insert_department(db(), {.org_num = org_});
        admin_ = administrator(org_, "1,30");
        plain_ = insert_role(db(), {.org_num = org_, .title = "员工", .rules = "1", .scope = 0});
    }
    // Deletion takes objects, transfer takes bare numbers: targets({5, 6}) gives
    // [{"id":5},{"id":6}], while transfer sends [5,6].
    static json targets(std::initializer_list<int> ids) {
        json list = json::array();
        for (int id : ids) list.push_back({{"id", id}});
        return list;
    }
    HttpResult remove(const Console& c, const json& body) { return c.send("DELETE", "/api/users", body); }
    // The ids are a json value, so a braced list at the call becomes an array; {live} is an array
    // of one and not a plain number.
    HttpResult transfer(const Console& c, json ids, int department) {
        return c.send("POST", "/api/users/transfer", json{{"ids", std::move(ids)}, {"department", department}});
    }
    static inline int next_org_ = 250;
    int org_, dept_, admin_, plain_;
};

TEST_F(RemovalRoutes, DeletionMarksAccountsEndsSessionsAndRemovesFaces) {
    auto console = console_of(admin_);
    int first = member(org_, "m1", plain_, dept_);
    int second = member(org_, "m2", plain_, dept_);
    // Both accounts need a session first, or the later count of 0 would prove nothing.
    console_of(first);
    console_of(second);
    db().exec("INSERT INTO ruvodev_native.user_face_profiles (user_id, org_num, face_photo_data, photo_sha256) VALUES (" +
              std::to_string(second) + ", " + std::to_string(org_) + ", 'data:x', 'abc')");
    // The ids are sent in reverse, yet the audit is expected with first before second, so its
    // order does not follow the request.
    auto r = remove(console, targets({second, first}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"count":2})");
    for (int id : {first, second}) {
        EXPECT_EQ(account(id, "is_delete"), "1");
        EXPECT_EQ(sessions(id), "0");
    }
    // The profile row stays, marked as revoked and with its photo emptied. The photo must be an
    // empty string and not NULL, because joining with NULL in SQL would make the whole result
    // NULL.
    EXPECT_EQ(db().scalar("SELECT quality_status || face_photo_data FROM ruvodev_native.user_face_profiles WHERE user_id = " +
                          std::to_string(second)),
              "consent_revoked");
    EXPECT_EQ(audit(org_), "users.delete:" + std::to_string(first) + ",users.delete:" + std::to_string(second));
}

TEST_F(RemovalRoutes, DeletionRefusalsLeaveTheWholeBatch) {
    auto console = console_of(admin_);
    int live = member(org_, "live", plain_, dept_);
    int gone = member(org_, "gone", plain_, dept_, 1);
    int foreign = member(org_ + 1000, "foreign", plain_, dept_);
    int built_in = insert_account(db(), {.org_num = org_, .username = "b", .role_id = plain_, .default_code = 1});
    // An empty list and a repeated id are malformed and give 400. A well-formed list with one
    // account that may not be deleted gives 403, without saying which one. The caller's own
    // account, deleted ones, those of another organisation and built-in ones all count as such.
    struct Case {
        json body;
        int status;
        std::string body_text;
    } cases[] = {{json::array(), 400, error_body("请检查提交的内容")},
                 {targets({live, live}), 400, error_body("请检查提交的内容")},
                 {targets({live, 1}), 403, error_body("当前账号没有此权限")},
                 {targets({0}), 403, error_body("当前账号没有此权限")},
                 {targets({live, admin_}), 403, error_body("当前账号没有此权限")},
                 {targets({live, gone}), 403, error_body("当前账号没有此权限")},
                 {targets({live, foreign}), 403, error_body("当前账号没有此权限")},
                 {targets({live, built_in}), 403, error_body("当前账号没有此权限")}};
    for (const auto& c : cases) {
        auto r = remove(console, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_EQ(r.body, c.body_text) << c.body.dump();
    }
    // An attendance record makes the account undeletable.
    db().exec("INSERT INTO attendance_native.punches (org_num, user_id, work_date) VALUES (" + std::to_string(org_) +
              ", " + std::to_string(live) + ", '2026-03-02')");
    int clean = member(org_, "clean", plain_, dept_);
    // The clean account comes first in the batch and could be deleted alone. It must survive too,
    // which shows that a conflict on a later account undoes the whole batch.
    EXPECT_EQ(remove(console, targets({clean, live})).status, 409);
    EXPECT_EQ(account(live, "is_delete") + account(clean, "is_delete"), "00");
    // None of the refused attempts, the 409 included, may leave an audit row.
    EXPECT_EQ(audit(org_), "");
}

TEST_F(RemovalRoutes, TransferMovesLiveAccountsAndAuditsOnlyThose) {
    auto console = console_of(admin_);
    int target = insert_department(db(), {.org_num = org_});
    int live = member(org_, "live", plain_, dept_);
    int gone = member(org_, "gone", plain_, dept_, 1);
    int built_in = insert_account(db(), {.org_num = org_, .username = "b", .role_id = plain_, .department_id = dept_, .default_code = 1});
    // Unlike deletion, a transfer passes over deleted and unknown ids instead of refusing the
    // batch, and it does move built-in accounts. Of these four ids, live and built_in count, so
    // the answer is 2.
    auto r = transfer(console, {gone, live, built_in, 999999}, target);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"transferred":2})");
    EXPECT_EQ(account(live, "department_id"), std::to_string(target));
    EXPECT_EQ(account(gone, "department_id"), std::to_string(dept_));
    EXPECT_EQ(audit(org_), "users.transfer:" + std::to_string(live) + ",users.transfer:" + std::to_string(built_in));

    struct Case {
        json ids;
        const char* message;
    } cases[] = {{json::array(), "请求参数无效"}, {{0}, "请求参数无效"}, {{3, 3}, "请求参数无效"}};
    for (const auto& c : cases) EXPECT_EQ(transfer(console, c.ids, target).body, error_body(c.message)) << c.ids.dump();
    json many = json::array();
    // The limit is 200 ids. With 201 the request is refused; after the last is erased the same
    // list is accepted and moves nobody, as no account has these ids.
    for (int i = 1; i <= 201; ++i) many.push_back(100000 + i);
    EXPECT_EQ(transfer(console, many, target).body, error_body("请检查提交的内容"));
    many.erase(many.end() - 1);
    EXPECT_EQ(transfer(console, many, target).body, R"({"transferred":0})");
    int inactive = insert_department(db(), {.org_num = org_, .status = 0});
    EXPECT_EQ(transfer(console, {live}, inactive).body, error_body("所选部门已停用或不可用，请重新选择"));
}

TEST_F(RemovalRoutes, AManagerMovesOnlyTheirOwnMembersBetweenTheirDepartments) {
    int second_dept = insert_department(db(), {.org_num = org_});
    int outside = insert_department(db(), {.org_num = org_});
    // The role manages dept_ and second_dept but not outside, which leaves one department on the
    // wrong side of each check below.
    int manager_role = insert_role(db(), {.org_num = org_, .title = "部门管理", .rules = "1,30", .scope = 1,
                                          .managed = std::to_string(dept_) + "," + std::to_string(second_dept)});
    auto manager = console_of(member(org_, "mgr", manager_role, dept_));
    int mine = member(org_, "mine", plain_, dept_);
    int theirs = member(org_, "theirs", plain_, outside);
    // Here the member is the manager's own but the destination is not. The next call turns this
    // round: the destination is allowed, but one of the members is not theirs.
    EXPECT_EQ(transfer(manager, {mine}, outside).body, error_body("当前账号没有此权限"));
    EXPECT_EQ(transfer(manager, {mine, theirs}, second_dept).body, error_body("当前账号没有此权限"));
    // The refused batch did not move even the member the manager was allowed to move.
    EXPECT_EQ(account(mine, "department_id"), std::to_string(dept_));
    EXPECT_EQ(transfer(manager, {mine}, second_dept).body, R"({"transferred":1})");
}

}  // namespace
}  // namespace tessaro::testing
