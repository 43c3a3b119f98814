// A factory-fresh installation through the real server: the administrator signs in with the initial
// password, must change it before using the console, and then administers the organisation.
#include <gtest/gtest.h>

#include "core/auth/password.hpp"
#include "data_lifecycle/factory_seed.hpp"
#include "support/server_process.hpp"
#include "support/sign_in.hpp"
#include "support/test_db.hpp"

namespace tessaro::data_lifecycle {
namespace {

using namespace tessaro::testing;

TEST(FirstSignIn, TheAdministratorChangesTheInitialPasswordAndAdministers) {
    // Declared before the server, the database is destroyed after it.
    TestDatabase db;
    {
        // The block closes the seeding transaction and its pool before the server process starts,
        // so the server meets only committed rows.
        auto pool = db.open_pool();
        FactorySeed seed;
        seed.admin_password_hash = *auth::hash_password_now(initial_admin_password(), 4);
        auto tx = pool.begin();
        ASSERT_TRUE(seed_default_organisation(*tx, seed));
        ASSERT_TRUE(tx->commit());
    }
    auto server = ServerProcess::start(db.url());
    auto client = server->client();

    auto context = client.get("/api/session/login-context?org=default").json();
    EXPECT_EQ(context["status"], "ready");
    // The organisation's name is the seeded web_site_title setting, and default_list_size further
    // down is the seeded list_rows.
    EXPECT_EQ(context["org_name"], "砺衡考勤管理系统");

    std::string token = log_in_token(client, "admin", "qwelt907");
    auto session = client.get("/api/session", with_cookie(token)).json();
    // The session itself stays readable while the reset is due. That is how a client learns that
    // the password must be changed.
    EXPECT_EQ(session["reset"], true);
    EXPECT_EQ(session["name"], "系统管理员");
    EXPECT_EQ(session["scope"], 2);
    EXPECT_EQ(session["default_list_size"], 10);
    // Other console routes answer 403, not 401: the session is valid, but the pending reset holds
    // it back.
    EXPECT_EQ(client.get("/api/session/profile", with_cookie(token)).status, 403);
    EXPECT_EQ(client.get("/api/roles/catalog", with_cookie(token)).status, 403);

    auto changed = client.send_json("POST", "/api/session/password",
                                    {{"current", "qwelt907"}, {"new_password", "a-safer-secret"}}, with_cookie(token, true));
    ASSERT_EQ(changed.status, 200) << changed.body;
    // Changing the password ends the session that asked for it, so the old token now gets 401 and
    // the rest needs a new sign-in.
    EXPECT_EQ(client.get("/api/session", with_cookie(token)).status, 401);

    std::string fresh = log_in_token(client, "admin", "a-safer-secret");
    EXPECT_EQ(client.get("/api/session", with_cookie(fresh)).json()["reset"], false);
    // The same two routes that were refused above now answer 200, which ties the earlier 403 to
    // the reset and not to missing rules.
    auto profile = client.get("/api/session/profile", with_cookie(fresh));
    EXPECT_EQ(profile.status, 200);
    EXPECT_EQ(profile.json()["department_name"], "行政人事部");
    EXPECT_EQ(profile.json()["org_code"], "default");
    EXPECT_EQ(client.get("/api/roles/catalog", with_cookie(fresh)).status, 200);
}

}  // namespace
}  // namespace tessaro::data_lifecycle
