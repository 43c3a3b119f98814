// Users' common areas: the checks of every writer, the resolution by id and public id inside a
// transaction, and the loading of enabled picks in the user's order.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "users/common_areas.hpp"

namespace tessaro::users {
namespace {

using namespace tessaro::testing;
using Ids = std::vector<std::int32_t>;
using Refusal = std::pair<int, std::string>;
using Outcome = std::variant<Ids, Refusal>;

TEST(CommonAreaIds, DistinctInFirstSeenOrderAtMostThree) {
    struct Case {
        Ids ids;
        std::variant<Ids, std::string_view> expected;
    };
    std::vector<Case> cases = {
        {{}, Ids{}},
        {{5, 5, 7}, Ids{5, 7}},
        {{5, 6, 7, 5}, Ids{5, 6, 7}},
        {{5, 6, 7, 8}, "常用区域最多只能选择 3 个"},
        {{5, 0}, "常用区域 ID 无效"},
        {{5, 6, 7, 8, 0}, "常用区域最多只能选择 3 个"},
        {{-1}, "常用区域 ID 无效"},
    };
    for (const auto& c : cases) {
        auto got = validate_common_area_ids(c.ids);
        if (std::holds_alternative<Ids>(c.expected)) {
            ASSERT_TRUE(got) << ::testing::PrintToString(c.ids);
            EXPECT_EQ(*got, std::get<Ids>(c.expected));
        } else {
            ASSERT_FALSE(got) << ::testing::PrintToString(c.ids);
            EXPECT_EQ(got.error(), std::get<std::string_view>(c.expected));
        }
    }
}

class CommonAreas : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        db_ = new TestDatabase();
        db::PoolOptions o;
        o.limits = {8, 10, 1};
        pool_ = new db::DbPool(*db::DbPool::open(db_->url(), o));
        db_->exec(R"sql(
INSERT INTO ruvodev_dingding.think_area (id, org_num, pid, area_name, disabled, public_id, node_kind, floor_number) VALUES
    (5, 2, 0, '总部', 0, 'p5', 'building', NULL),
    (6, 2, 5, '三楼', NULL, 'p6', 'floor', 3),
    (7, 2, 5, '停用区', 1, 'p7', NULL, NULL),
    (8, 3, 0, '别家', 0, 'p8', 'zone', NULL);
)sql");
    }
    static void TearDownTestSuite() {
        delete pool_;
        delete db_;
    }
    static Outcome resolve(std::optional<Ids> ids,
                                                                  std::optional<std::vector<std::string>> public_ids) {
        auto tx = pool_->begin();
        auto got = resolve_common_area_ids(*tx, 2, ids, public_ids);
        if (got) return *got;
        auto e = std::get<ApiError>(got.error().value);
        return Refusal{int(e.status), std::string(e.message)};
    }
    static inline TestDatabase* db_ = nullptr;
    static inline db::DbPool* pool_ = nullptr;
};

TEST_F(CommonAreas, ResolvesIdsAndPublicIdsOfEnabledAreas) {
    EXPECT_EQ(resolve(std::nullopt, std::nullopt), Outcome(Ids{}));
    EXPECT_EQ(resolve(Ids{5}, std::vector<std::string>{" p6 ", "p5"}), Outcome(Ids{5, 6}));
    EXPECT_EQ(resolve(Ids{}, std::vector<std::string>{"  "}), Outcome(Refusal{400, "常用区域 public_id 无效"}));
    for (auto refused : {resolve(Ids{7}, std::nullopt), resolve(Ids{8}, std::nullopt),
                         resolve(std::nullopt, std::vector<std::string>{"p7"}), resolve(Ids{99}, std::nullopt)})
        EXPECT_EQ(refused, Outcome(Refusal{400, "所选常用区域不存在或已停用"}));
    EXPECT_EQ(resolve(Ids{5, 6, 0}, std::nullopt), Outcome(Refusal{400, "常用区域 ID 无效"}));
}

TEST_F(CommonAreas, LoadsEnabledPicksInTheUsersOrder) {
    int role = insert_role(*db_, {.org_num = 2});
    int user = insert_user(*db_, {.org_num = 2, .username = "picker", .role_id = role});
    int gone = insert_user(*db_, {.org_num = 2, .username = "gone", .role_id = role, .is_delete = 1});
    db_->exec("UPDATE vorn_common.think_admin SET common_area_ids = '{6,7,5}' WHERE id IN (" + std::to_string(user) +
              ", " + std::to_string(gone) + ")");
    auto rows = load_users_common_areas(*pool_, 2, user);
    ASSERT_TRUE(rows);
    auto lists = common_areas_json(*rows);
    EXPECT_EQ(lists.ids, (Ids{6, 5}));
    EXPECT_EQ(lists.public_ids, (std::vector<std::string>{"p6", "p5"}));
    EXPECT_EQ(dump_json(lists.areas[0]),
              R"({"floor_number":3,"id":6,"label":"总部 / 三楼","name":"三楼","node_kind":"floor","pid":5,"public_id":"p6"})");
    EXPECT_EQ(lists.areas[1]["floor_number"], nullptr);
    EXPECT_TRUE(load_users_common_areas(*pool_, 2, gone)->empty());
    EXPECT_TRUE(query_users_common_areas(*pool_, 2, {})->empty());
    // The table itself keeps a user to three picks.
    EXPECT_ANY_THROW(db_->exec("UPDATE vorn_common.think_admin SET common_area_ids = '{5,6,7,8}' WHERE id = " +
                               std::to_string(user)));
}

}  // namespace
}  // namespace tessaro::users
