// The list page size routes through the real server: reading the size in force with its version,
// saving with the version check, saves that change nothing, and the session profile's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "support/console.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

// Drives the list page size setting over HTTP on the shared server and checks the result in the
// database. SetUp gives each test an organisation of its own with one administrator, so the
// setting row, its version and the audit count start from nothing. A test acts through read and
// save, then looks behind the routes with row and audits; store puts a raw value in place without
// the route. The session route is asked as well, because it has to report the same size as the
// settings route.
class ListDisplayRoutes : public DatabaseTest {
protected:
    void SetUp() override {
        // The counter is shared by the tests of this class and only grows (9501, 9502, ...), so
        // rows left by one test need no cleaning up before the next.
        org_ = next_org_++;
        int role = insert_role(db(), {.org_num = org_, .rules = "33", .scope = 2});
        user_ = insert_account(db(), {.org_num = org_, .username = "admin" + std::to_string(org_), .role_id = role});
        admin_ = std::make_unique<Console>(shared_server().client(), insert_session(db(), user_));
    }
    HttpResult read() const { return admin_->get("/api/settings/list-display"); }
    HttpResult save(const json& body) const { return admin_->send("PUT", "/api/settings/list-display", body); }
    std::string row() const {
        return scalar("SELECT coalesce(string_agg(coalesce(value, '<null>') || '|' || coalesce(length(oid)::text, ''), ';'), '<none>') "
                      "FROM vorn_common.think_config WHERE org_num = " + std::to_string(org_) +
                      " AND name = 'default_list_display'");
    }
    std::string audits() const {
        return scalar("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'settings.list_display' AND org = " +
                      std::to_string(org_) + " AND resource_id = " + std::to_string(org_) +
                      " AND actor = " + std::to_string(user_));
    }
    // The value goes into the statement as SQL, not as text: callers pass "'25'" with its quotes,
    // or NULL without. The oid is left out, which is how a test tells such a row from one created
    // by a save.
    void store(const std::string& value) {
        exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (" + std::to_string(org_) +
             ", 'default_list_display', " + value + ")");
    }
    static inline int next_org_ = 9501;
    int org_ = 0, user_ = 0;
    std::unique_ptr<Console> admin_;
};

TEST_F(ListDisplayRoutes, WithoutARowTheSizeIsTenAndASaveOfTenWritesNothing) {
    EXPECT_EQ(read().body, R"({"size":10,"version":null})");
    // No version is needed while there is no row. Ten is already in force then, so the save
    // succeeds without creating a row or an audit entry.
    EXPECT_EQ(save({{"size", 10}}).body, R"({"size":10})");
    EXPECT_EQ(row(), "<none>");
    EXPECT_EQ(audits(), "0");
    EXPECT_EQ(admin_->get("/api/session").json()["default_list_size"], 10);
}

TEST_F(ListDisplayRoutes, SavesCreateAndUpdateTheRowUnderTheVersionCheck) {
    EXPECT_EQ(save({{"size", 25}, {"version", nullptr}}).body, R"({"size":25})");
    EXPECT_EQ(row(), "25|32");
    json now = read().json();
    EXPECT_EQ(now["size"], 25);
    std::string version = now["version"];
    // The version is the row's id and its xmin, the transaction that last wrote it. An update
    // keeps the id but changes xmin, so the version changes with each write.
    EXPECT_EQ(version, scalar("SELECT id || ':' || xmin FROM vorn_common.think_config WHERE org_num = " +
                              std::to_string(org_) + " AND name = 'default_list_display'"));
    EXPECT_EQ(admin_->get("/api/session").json()["default_list_size"], 25);

    EXPECT_EQ(save({{"size", 5}, {"version", version}}).body, R"({"size":5})");
    EXPECT_EQ(row(), "5|32");
    EXPECT_EQ(audits(), "2");
    std::string newer = read().json()["version"];
    EXPECT_NE(newer, version);
    EXPECT_EQ(save({{"size", 5}, {"version", version}}).body, error_body("列表显示配置已更新，请重新打开后保存"))
        << "the same request again has a stale version, even for the size in force";
    EXPECT_EQ(save({{"size", 3}}).status, 409) << "no version while a row exists";
    EXPECT_EQ(save({{"size", 3}, {"version", newer + " "}}).status, 409) << "compared byte for byte";
    EXPECT_EQ(save({{"size", 5}, {"version", newer}}).body, R"({"size":5})");
    EXPECT_EQ(read().json()["version"], newer) << "the size in force writes nothing";
    // Still the two entries for 25 and 5: neither the three refused saves nor the unchanged one
    // added any.
    EXPECT_EQ(audits(), "2");
}

TEST_F(ListDisplayRoutes, AVersionWithoutARowIsStale) {
    // With no row to match, a version is refused instead of being ignored, and the refused save
    // creates nothing.
    EXPECT_EQ(save({{"size", 25}, {"version", "1:1"}}).status, 409);
    EXPECT_EQ(row(), "<none>");
}

TEST_F(ListDisplayRoutes, StoredValuesAreReadAsTheSizeInForce) {
    struct Case {
        std::string stored;
        int size;
    };
    // Blanks around the number and a plus sign are accepted. 20 is a proper number but not one of
    // the offered sizes, so it reads as 10, just as words, an empty text and NULL do.
    for (const auto& c : std::vector<Case>{{"' 25 '", 25}, {"'+5'", 5}, {"'abc'", 10}, {"'20'", 10}, {"'0'", 10},
                                           {"'-3'", 10}, {"'+'", 10}, {"''", 10}, {"NULL", 10}}) {
        exec("DELETE FROM vorn_common.think_config WHERE org_num = " + std::to_string(org_));
        store(c.stored);
        EXPECT_EQ(read().json()["size"], c.size) << c.stored;
        EXPECT_EQ(admin_->get("/api/session").json()["default_list_size"], c.size) << c.stored;
    }
    // A stored word counts as 10: saving 10 leaves it alone, saving 5 replaces it.
    exec("DELETE FROM vorn_common.think_config WHERE org_num = " + std::to_string(org_));
    store("'many'");
    std::string version = read().json()["version"];
    // Ten is what "many" already counts as, so nothing is written and the version read above still
    // holds for the next save.
    EXPECT_EQ(save({{"size", 10}, {"version", version}}).status, 200);
    EXPECT_EQ(row(), "many|");
    EXPECT_EQ(save({{"size", 5}, {"version", version}}).status, 200);
    EXPECT_EQ(row(), "5|") << "an existing row keeps its oid";
}

TEST_F(ListDisplayRoutes, RefusesOtherSizesAndUnreadableBodies) {
    for (int size : {4, 0, -3, 100}) EXPECT_EQ(save({{"size", size}}).body, error_body("请检查提交的内容")) << size;
    // A whole number outside the sizes gets the message above. A fraction, a text, a missing size
    // or a version that is not a text gets 422.
    EXPECT_EQ(save({{"size", 2.5}}).status, 422);
    EXPECT_EQ(save({{"size", "5"}}).status, 422);
    EXPECT_EQ(save(json::object()).status, 422);
    EXPECT_EQ(save({{"size", 5}, {"version", 7}}).status, 422);
    EXPECT_EQ(row(), "<none>");
    // This role has the administrator's rules "33" but scope 1 instead of 2, so it is the level
    // that refuses it, for reading as well as for saving.
    int lower = insert_role(db(), {.org_num = org_, .title = "低", .rules = "33", .scope = 1});
    Console low(shared_server().client(),
                insert_session(db(), insert_account(db(), {.org_num = org_, .username = "low" + std::to_string(org_),
                                                           .role_id = lower})));
    EXPECT_EQ(low.get("/api/settings/list-display").body, error_body("当前账号没有此权限"));
    EXPECT_EQ(low.send("PUT", "/api/settings/list-display", {{"size", 5}}).status, 403);
}

TEST_F(ListDisplayRoutes, TwoSavesFromOneReadingLetOnlyOneThrough) {
    // 3 is neither 25 nor 50, so whichever save comes first really writes the row and makes the
    // version held by the other five stale.
    store("'3'");
    std::string version = read().json()["version"];
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed, and the results are read only after the joins.
    std::vector<int> statuses(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < statuses.size(); ++i)
        threads.emplace_back([&, i] { statuses[i] = save({{"size", i % 2 ? 25 : 50}, {"version", version}}).status; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 5);
    EXPECT_EQ(audits(), "1");
}

}  // namespace
}  // namespace tessaro::testing
