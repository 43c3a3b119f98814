// The assignable-role list and the member defaults through the real server.
#include "core/auth/password.hpp"
#include "users/people_server.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

// Every test works in an organisation of its own, numbered from next_org_, because the tests share
// one database. Settings, audit rows and locked accounts left by one test therefore stay out of
// the counts of the next.
class MemberDefaults : public PeopleRoutes {
protected:
    void SetUp() override {
        org_ = next_org_++;
        // Rule 30 opens the role list and rule 33 the defaults. The refusal checks below use
        // accounts that hold just one of the two.
        admin_ = administrator(org_, "1,30,33");
        dept_ = insert_department(db(), {.org_num = org_, .name = "部"});
        // The title is stored with spaces around it, so that the role list test can tell that the
        // answer is trimmed.
        plain_ = insert_role(db(), {.org_num = org_, .title = " 员工 ", .rules = "1", .scope = 0});
    }
    std::string setting(const std::string& name) {
        return db().scalar("SELECT coalesce(string_agg(coalesce(value, '<null>'), ';'), '<none>') FROM vorn_common.think_config "
                           "WHERE org_num = " + std::to_string(org_) + " AND name = '" + name + "'");
    }
    // This is a plain INSERT, so it suits a name the organisation has no row for yet; the tests
    // change an existing row with UPDATE. Name and value go into the SQL unescaped and must hold
    // no single quote.
    void store(const std::string& name, const std::string& value) {
        db().exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (" + std::to_string(org_) + ", '" +
                  name + "', '" + value + "')");
    }
    HttpResult put(const json& body) { return console_of(admin_).send("PUT", "/api/settings/user-defaults", body); }
    // Makes an account that the server counts as synced and locked: its password starts with
    // "!sync:" instead of being a hash, and its reset mark is 1. Passing 1 as is_delete gives a
    // deleted one, which must be passed over.
    int locked(const std::string& name, int is_delete = 0) {
        int id = member(org_, name, plain_, dept_, is_delete);
        db().exec("UPDATE vorn_common.think_admin SET password = '!sync:" + std::string(32, 'a') +
                  "', resetting_code = 1 WHERE id = " + std::to_string(id));
        return id;
    }
    // Static, because GoogleTest builds a new fixture object for each test. RemovalRoutes counts
    // from 250 in the same database, which leaves it 250 to 269 before the two ranges meet.
    static inline int next_org_ = 270;
    int org_, admin_, dept_, plain_;
};

TEST_F(MemberDefaults, TheRoleListOffersWhatTheActorMayHandOut) {
    int leader = insert_role(db(), {.org_num = org_, .title = "主管", .rules = "1", .scope = 1, .sort = -1});
    // The administrator holds rules 1, 30 and 33 but not 99, so a role with rule 99 would hand out
    // more than the actor has.
    int wider = insert_role(db(), {.org_num = org_, .title = "宽", .rules = "1,99", .scope = 0});
    int off = insert_role(db(), {.org_num = org_, .title = "停", .rules = "1", .scope = 0, .status = 0, .sort = 5});
    // The padded value must still match the role id, which shows below as is_default being true.
    store("default_group", " " + std::to_string(plain_) + " ");
    auto list = console_of(admin_).get("/api/users/roles");
    ASSERT_EQ(list.status, 200) << list.body;
    std::vector<int> ids;
    for (const auto& r : list.json()) ids.push_back(r["id"]);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), wider), 0);
    EXPECT_EQ(ids.front(), leader) << "by sort, then id";
    EXPECT_EQ(ids.back(), off) << "inactive roles are listed";
    for (const auto& r : list.json())
        if (r["id"] == plain_) {
            // nlohmann::json keeps object keys sorted, so comparing the dumps checks all the
            // fields at once and also catches an added one.
            EXPECT_EQ(r.dump(), json({{"active", true}, {"english_name", nullptr}, {"id", plain_}, {"is_default", true},
                                      {"name", "员工"}, {"readonly", false}}).dump());
        }

    int manager_role = insert_role(db(), {.org_num = org_, .title = "部门管理", .rules = "1,30", .scope = 1,
                                          .managed = std::to_string(dept_)});
    auto as_manager = console_of(member(org_, "mgr", manager_role, dept_)).get("/api/users/roles").json();
    for (const auto& r : as_manager) {
        EXPECT_NE(r["id"], leader) << "a manager is offered no role with a level";
        EXPECT_NE(r["id"], wider);
    }
    // Scope 2 does not make up for the missing rule 30.
    int none = insert_role(db(), {.org_num = org_, .title = "无", .rules = "1,33", .scope = 2});
    EXPECT_EQ(console_of(member(org_, "none", none, dept_)).get("/api/users/roles").body, error_body("当前账号没有此权限"));
}

TEST_F(MemberDefaults, TheDefaultsAsStored) {
    auto fresh = console_of(admin_).get("/api/settings/user-defaults");
    ASSERT_EQ(fresh.status, 200) << fresh.body;
    // With no settings rows at all, the view answers with fallbacks: no password configured, a
    // reset required, nobody locked.
    json view = fresh.json();
    EXPECT_EQ(view["sync_password_configured"], false);
    EXPECT_EQ(view["sync_require_password_reset"], true);
    EXPECT_EQ(view["sync_locked_user_count"], 0);
    ASSERT_EQ(view["departments"].size(), 1u);
    EXPECT_EQ(view["departments"][0].dump(), json({{"en_name", nullptr}, {"id", dept_}, {"is_default", false},
                                                  {"name", "部"}, {"pid", 0}, {"status", 1}}).dump());
    EXPECT_FALSE(view["roles"].empty());

    store("default_department", std::to_string(dept_));
    // Spaces around the stored flag are ignored, so " 0 " reads as false and turns over the
    // fallback of true.
    store("sync_require_password_reset", " 0 ");
    store("sync_default_password_hash", "$2b$12$x");
    locked("l1");
    // Deleted, so the locked count stays at 1.
    locked("l2", 1);
    view = console_of(admin_).get("/api/settings/user-defaults").json();
    EXPECT_EQ(view["departments"][0]["is_default"], true);
    EXPECT_EQ(view["sync_require_password_reset"], false);
    EXPECT_EQ(view["sync_password_configured"], true);
    EXPECT_EQ(view["sync_locked_user_count"], 1);

    int no_settings_rule = insert_role(db(), {.org_num = org_, .title = "无33", .rules = "1,30", .scope = 2});
    EXPECT_EQ(console_of(member(org_, "n", no_settings_rule, dept_)).get("/api/settings/user-defaults").status, 403);
}

TEST_F(MemberDefaults, SavingDefaultsWritesOnlyWhatChanged) {
    // With nothing stored and nothing asked for there is no change, so neither a settings row nor
    // an audit row appears.
    auto nothing = put(json::object());
    ASSERT_EQ(nothing.status, 200) << nothing.body;
    EXPECT_EQ(nothing.body, R"({"applied_existing":0,"ok":true})");
    EXPECT_EQ(setting("default_department") + setting("default_group"), "<none><none>");
    EXPECT_EQ(audit(org_), "");

    store("default_department", "77");
    store("default_group", "78");
    // A save that names only the department turns the stored group 78 into 0 instead of keeping
    // it. Both changes together make one audit row, with the organisation as its resource.
    EXPECT_EQ(put(json{{"department", dept_}}).status, 200);
    EXPECT_EQ(setting("default_department"), std::to_string(dept_));
    EXPECT_EQ(setting("default_group"), "0");
    EXPECT_EQ(audit(org_), "settings.user_defaults:" + std::to_string(org_));

    // The comparison with the stored value ignores spaces, so saving the same department again
    // counts as no change and the audit keeps its single row.
    db().exec("UPDATE vorn_common.think_config SET value = ' " + std::to_string(dept_) + " ' WHERE org_num = " +
              std::to_string(org_) + " AND name = 'default_department'");
    EXPECT_EQ(put(json{{"department", dept_}}).status, 200);
    EXPECT_EQ(audit(org_), "settings.user_defaults:" + std::to_string(org_)) << "the same values write nothing";

    EXPECT_EQ(put(json{{"role", plain_}, {"department", dept_}}).status, 200);
    EXPECT_EQ(setting("default_group"), std::to_string(plain_));
    int inactive = insert_department(db(), {.org_num = org_, .status = 0});
    EXPECT_EQ(put(json{{"department", inactive}}).body, error_body("所选部门已停用或不可用，请重新选择"));
    int wide = insert_role(db(), {.org_num = org_, .title = "宽", .rules = "1,99", .scope = 0});
    EXPECT_EQ(put(json{{"role", wide}}).body, error_body("此角色不可分配"));
    // The lower limit counts characters and the upper one bytes. "short" has 5 characters; 25
    // Chinese characters would pass the lower limit but take 75 bytes in UTF-8.
    EXPECT_EQ(put(json{{"sync_default_password", "short"}}).body, error_body("初始密码须至少 10 个字符且不超过 72 字节"));
}

TEST_F(MemberDefaults, TheDefaultPasswordUnlocksSyncedAccounts) {
    int a = locked("a"), b = locked("b"), c = locked("c"), gone = locked("gone", 1);
    // There is no password in the request and no stored hash to fall back on. The whole request is
    // refused before any write, so the reset flag sent along is not saved either.
    auto refused = put(json{{"apply_to_existing_locked", true}, {"sync_require_password_reset", false}});
    EXPECT_EQ(refused.body, error_body("请先输入至少 10 位的默认初始密码，再应用到已同步成员"));
    EXPECT_EQ(account(a, "resetting_code") + setting("sync_require_password_reset"), "1<none>") << "nothing changed";

    // "ten-chars!" has exactly 10 characters, the shortest length allowed.
    auto applied = put(json{{"sync_default_password", "ten-chars!"}, {"apply_to_existing_locked", true},
                            {"sync_require_password_reset", false}});
    ASSERT_EQ(applied.status, 200) << applied.body;
    // Four accounts were locked, but the deleted one is not counted or changed.
    EXPECT_EQ(applied.body, R"({"applied_existing":3,"ok":true})");
    for (int id : {a, b, c}) {
        // The password is checked by verifying it against each account's hash, since bcrypt salts
        // its hashes and their text can't be predicted.
        EXPECT_TRUE(auth::verify_password_now("ten-chars!", account(id, "password"))) << id;
        EXPECT_EQ(account(id, "resetting_code"), "0");
    }
    EXPECT_EQ(account(gone, "left(password, 6)"), "!sync:");
    EXPECT_TRUE(setting("sync_default_password_hash").starts_with("$2b$12$"));
    EXPECT_EQ(setting("sync_require_password_reset"), "0");

    // Clearing wins over a new password and over applying it.
    int d = locked("d");
    auto cleared = put(json{{"clear_sync_default_password", true}, {"sync_default_password", "another-one!"},
                            {"apply_to_existing_locked", true}});
    EXPECT_EQ(cleared.body, R"({"applied_existing":0,"ok":true})");
    EXPECT_EQ(setting("sync_default_password_hash"), "");
    EXPECT_EQ(account(d, "left(password, 6) || resetting_code"), "!sync:0") << "every save clears the locked accounts' marks";

    // The stored hash and the stored reset flag serve when the request gives none.
    db().exec("UPDATE vorn_common.think_config SET value = '" + account(a, "password") + "' WHERE org_num = " +
              std::to_string(org_) + " AND name = 'sync_default_password_hash'");
    // The previous save left d's mark at 0, so the 1 expected at the end can come only from this
    // stored flag.
    db().exec("UPDATE vorn_common.think_config SET value = '1' WHERE org_num = " + std::to_string(org_) +
              " AND name = 'sync_require_password_reset'");
    // Only d is still locked; a, b and c already have real hashes and are not touched again.
    EXPECT_EQ(put(json{{"apply_to_existing_locked", true}}).body, R"({"applied_existing":1,"ok":true})");
    EXPECT_EQ(account(d, "resetting_code"), "1");
}

}  // namespace
}  // namespace tessaro::testing
