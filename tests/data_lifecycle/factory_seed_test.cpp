// The default organisation of a fresh installation: its rows, and an administrator who can be
// resolved and must change the initial password.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/auth/identity.hpp"
#include "core/auth/password.hpp"
#include "data_lifecycle/factory_seed.hpp"
#include "support/test_db.hpp"

namespace tessaro::data_lifecycle {
namespace {

// The seed runs in one transaction and is read back only after the commit, first as raw rows and
// then through the identity loader that the server code offers.
TEST(FactorySeed, WritesTheDefaultOrganisationAndAdministrator) {
    testing::TestDatabase db;
    auto pool = db.open_pool();

    FactorySeed seed;
    seed.admin_password_hash = *auth::hash_password_now(initial_admin_password(), 4);
    auto tx = pool.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(seed_default_organisation(*tx, seed));
    ASSERT_TRUE(tx->commit());

    // Ordering inside string_agg fixes the text, so the check does not depend on the order in
    // which rows come back.
    EXPECT_EQ(db.scalar("SELECT string_agg(id || ':' || title, ',' ORDER BY id) FROM vorn_common.think_auth_group"),
              "101:超级管理员,102:普通员工");
    EXPECT_EQ(db.scalar("SELECT org_code FROM ruvodev_native.org_lifecycle WHERE org_num = 100001"), "default");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM vorn_common.think_department WHERE id IN (0, 101)"), "2");
    EXPECT_EQ(db.scalar("SELECT string_agg(name || '=' || value, ',' ORDER BY id) FROM vorn_common.think_config"),
              "list_rows=10,web_site_title=砺衡考勤管理系统");
    // New rows continue above the explicit ids.
    EXPECT_EQ(db.scalar("INSERT INTO vorn_common.think_auth_group (org_num, title) VALUES (1, 'x') RETURNING id"), "103");

    // The identity is loaded from the pool rather than the seeding transaction, so it rests on
    // committed rows.
    auto admin = auth::load_user_identity(pool, kDefaultOrg, 101);
    // Two layers are checked: the outer result, then the identity inside it. The arrows below need
    // both.
    ASSERT_TRUE(admin && *admin);
    EXPECT_EQ((*admin)->scope, 2);
    EXPECT_TRUE((*admin)->must_change_password);
    EXPECT_TRUE((*admin)->has_rule(33));
    std::string hash = db.scalar("SELECT password FROM vorn_common.think_admin WHERE id = 101");
    // The literal password is used here, not initial_admin_password(), so a changed default shows
    // up as a failure.
    EXPECT_TRUE(auth::verify_password_now("qwelt907", hash));
}

TEST(FactorySeed, TheInitialPasswordIsASetting) {
    ::setenv("RUVODEV_INITIAL_ADMIN_PASSWORD", "another-one", 1);
    // Set, read, unset and read again: the second answer differs, so the value has to be looked up
    // on each call.
    EXPECT_EQ(initial_admin_password(), "another-one");
    ::unsetenv("RUVODEV_INITIAL_ADMIN_PASSWORD");
    EXPECT_EQ(initial_admin_password(), "qwelt907");
}

}  // namespace
}  // namespace tessaro::data_lifecycle
