// Users' common areas: the list check, resolving ids and public ids against the organisation's
// enabled areas, and loading each user's picks with their path labels.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/shared_db.hpp"
#include "users/common_areas.hpp"

namespace tessaro::users {
namespace {

using namespace tessaro::testing;
using Ids = std::vector<std::int32_t>;

// Checks common areas at three levels: the plain id list check, resolving ids and public ids
// against the database, and loading stored picks with labels built from the area tree. The list
// check runs without a database, whereas the later tests share one small tree built once for the
// suite. The loop test uses a separate organisation, because it damages its tree on purpose.
TEST(CommonAreaList, DuplicatesAreSkippedAndTheFirstErrorWins) {
    // Repeats are dropped before counting, so 5, 6, 7, 5 passes as three areas. The check stops at
    // the first problem: in 5, 6, 7, 8, 0 the fourth distinct id is reached before the invalid 0,
    // so the limit is reported.
    struct Case {
        Ids in;
        Ids out;
        const char* error;
    } cases[] = {{{5, 5, 7}, {5, 7}, nullptr},
                 {{5, 6, 7, 5}, {5, 6, 7}, nullptr},
                 {{}, {}, nullptr},
                 {{5, 6, 7, 8}, {}, "常用区域最多只能选择 3 个"},
                 {{5, 0}, {}, "常用区域 ID 无效"},
                 {{5, 6, 7, 8, 0}, {}, "常用区域最多只能选择 3 个"}};
    for (const auto& c : cases) {
        auto r = validate_common_area_ids(c.in);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, c.out);
        }
    }
}

// The areas are static and shared by the tests, so a test must not change them; one that needs
// another tree should use another organisation number.
class CommonAreas : public DatabaseTest {
protected:
    // Builds a chain of site, floor and zone, plus a disabled area and one in the next
    // organisation. Parents come first because a child needs the parent's id.
    static void SetUpTestSuite() {
        site_ = insert_area(db(), {.org_num = kOrg, .name = "总部", .sort = 2});
        floor_ = insert_area(db(), {.org_num = kOrg, .name = "三楼", .pid = site_, .sort = 1});
        zone_ = insert_area(db(), {.org_num = kOrg, .name = "东区", .pid = floor_, .sort = 1});
        off_ = insert_area(db(), {.org_num = kOrg, .name = "停用", .disabled = 1});
        elsewhere_ = insert_area(db(), {.org_num = kOrg + 1, .name = "别处"});
        db().exec("UPDATE ruvodev_dingding.think_area SET node_kind = 'floor', floor_number = 3 WHERE id = " +
                  std::to_string(floor_));
    }
    static std::string public_id(int area) {
        return db().scalar("SELECT public_id FROM ruvodev_dingding.think_area WHERE id = " + std::to_string(area));
    }
    // Gives each call its own transaction, as the function works on one and not on the pool.
    static Result<Ids> resolve(std::optional<Ids> ids, std::optional<std::vector<std::string>> public_ids) {
        auto tx = pool().begin();
        return resolve_common_area_ids(*tx, kOrg, ids, public_ids);
    }
    // Returns an empty string on success, so a case that is wrongly accepted shows up as a
    // mismatch with the expected body.
    static std::string refusal(const Result<Ids>& r) { return r ? "" : to_response(r.error()).body; }

    static constexpr int kOrg = 21;
    static inline int site_, floor_, zone_, off_, elsewhere_;
};

TEST_F(CommonAreas, PublicIdsAreFilledInAsVersionSevenHex) {
    std::string p = public_id(site_);
    EXPECT_EQ(p.size(), 32u);
    // In a UUID written as 32 hex digits without hyphens, index 12 holds the version and index 16
    // the variant, which is one of 8, 9, a or b.
    EXPECT_EQ(p[12], '7');
    EXPECT_NE(std::string("89ab").find(p[16]), std::string::npos);
    EXPECT_NE(p, public_id(floor_));
}

TEST_F(CommonAreas, IdsAndPublicIdsResolveToEnabledAreasOfTheOrganisation) {
    // The padded public id is trimmed, and the one that repeats site_ is dropped. Plain ids come
    // before areas named by public id.
    auto both = resolve(Ids{site_}, std::vector<std::string>{"  " + public_id(floor_) + " ", public_id(site_)});
    ASSERT_TRUE(both);
    EXPECT_EQ(*both, (Ids{site_, floor_}));
    EXPECT_EQ(*resolve(std::nullopt, std::nullopt), Ids{});
    EXPECT_EQ(*resolve(Ids{}, std::vector<std::string>{}), Ids{});

    // In the rows with four picks, an unavailable public id is reported ahead of the limit of
    // three, so public ids are looked up before the combined list is counted.
    struct Case {
        std::optional<Ids> ids;
        std::optional<std::vector<std::string>> public_ids;
        const char* body;
    } refused[] = {
        {std::nullopt, std::vector<std::string>{" "}, R"({"error":"常用区域 public_id 无效"})"},
        {std::nullopt, std::vector<std::string>{public_id(off_)}, R"({"error":"所选常用区域不存在或已停用"})"},
        {Ids{off_}, std::nullopt, R"({"error":"所选常用区域不存在或已停用"})"},
        {Ids{elsewhere_}, std::nullopt, R"({"error":"所选常用区域不存在或已停用"})"},
        {Ids{site_, floor_, zone_}, std::vector<std::string>{public_id(off_)}, R"({"error":"所选常用区域不存在或已停用"})"},
        {Ids{site_, floor_}, std::vector<std::string>{public_id(zone_), public_id(elsewhere_)},
         R"({"error":"所选常用区域不存在或已停用"})"},
        {Ids{0}, std::nullopt, R"({"error":"常用区域 ID 无效"})"},
    };
    for (const auto& c : refused) EXPECT_EQ(refusal(resolve(c.ids, c.public_ids)), c.body);
    // Here the limit is reported although 9999 was never inserted by this suite: plain ids are
    // counted before they are looked up.
    auto four = resolve(Ids{site_, floor_, zone_, 9999}, std::nullopt);
    EXPECT_EQ(refusal(four), R"({"error":"常用区域最多只能选择 3 个"})");
}

TEST_F(CommonAreas, UsersPicksKeepTheirOrderAndSkipDisabledAreas) {
    int role = insert_role(db(), {.org_num = kOrg});
    int user = insert_account(db(), {.org_num = kOrg, .username = "u", .role_id = role});
    int gone = insert_account(db(), {.org_num = kOrg, .username = "d", .role_id = role, .is_delete = 1});
    int none = insert_account(db(), {.org_num = kOrg, .username = "n", .role_id = role});
    // The disabled area sits between two enabled ones, so the result must close the gap and keep
    // zone before site, which is neither id order nor tree order. The deleted account gets the
    // same picks and must still be absent.
    db().exec("UPDATE vorn_common.think_admin SET common_area_ids = '{" + std::to_string(zone_) + "," +
              std::to_string(off_) + "," + std::to_string(site_) + "}' WHERE id IN (" + std::to_string(user) + ", " +
              std::to_string(gone) + ")");
    auto all = query_users_common_areas(pool(), kOrg, {user, gone, none});
    ASSERT_TRUE(all);
    // Users without picks and deleted users get no entry, rather than an empty one.
    EXPECT_EQ(all->size(), 1u);
    auto lists = common_areas_json((*all)[user]);
    EXPECT_EQ(lists.ids, (Ids{zone_, site_}));
    EXPECT_EQ(lists.public_ids, (std::vector<std::string>{public_id(zone_), public_id(site_)}));
    // The label runs from the top of the tree down to the area, while name holds the last part
    // alone.
    EXPECT_EQ(lists.areas[0]["label"], "总部 / 三楼 / 东区");
    EXPECT_EQ(lists.areas[0]["name"], "东区");
    EXPECT_EQ(lists.areas[0]["pid"], floor_);
    EXPECT_EQ(lists.areas[0]["node_kind"], "zone");
    EXPECT_TRUE(lists.areas[0]["floor_number"].is_null());
    EXPECT_EQ(lists.areas[1]["pid"], 0);
    EXPECT_EQ(load_users_common_areas(pool(), kOrg, none)->size(), 0u);
    EXPECT_EQ(load_users_common_areas(pool(), kOrg, gone)->size(), 0u);
    EXPECT_TRUE(query_users_common_areas(pool(), kOrg, {})->empty());
}

TEST_F(CommonAreas, PathLabelsStopAtLoopsAndNameNamelessAreas) {
    const int org = kOrg + 5;
    int a = insert_area(db(), {.org_num = org, .name = "甲"});
    int b = insert_area(db(), {.org_num = org, .name = "乙", .pid = a});
    // The loop has to be closed by an update, because neither area can name the other before both
    // exist.
    db().exec("UPDATE ruvodev_dingding.think_area SET pid = " + std::to_string(b) + " WHERE id = " + std::to_string(a));
    // Hangs below the loop without being part of it. Its label is its own name, without the names
    // of the looping parents.
    int hanging = insert_area(db(), {.org_num = org, .name = "丙", .pid = b});
    // A parent that does not exist makes the area count as a top-level one, so its child's label
    // starts here.
    int orphan = insert_area(db(), {.org_num = org, .name = "丁", .pid = 999999});
    int nameless = insert_area(db(), {.org_num = org, .pid = orphan});
    db().exec("UPDATE ruvodev_dingding.think_area SET area_name = NULL WHERE id = " + std::to_string(nameless));
    auto label = [&](int id) {
        return db().scalar("SELECT label FROM ruvodev_native.area_paths(" + std::to_string(org) + ") WHERE id = " +
                           std::to_string(id));
    };
    EXPECT_EQ(label(a), "甲");
    EXPECT_EQ(label(b), "乙");
    EXPECT_EQ(label(hanging), "丙");
    EXPECT_EQ(label(orphan), "丁");
    EXPECT_EQ(label(nameless), "丁 / 区域 #" + std::to_string(nameless));
    // Five areas give five rows, so the loop neither drops an area nor lists one twice.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.area_paths(" + std::to_string(org) + ")"), "5");
}

}  // namespace
}  // namespace tessaro::users
