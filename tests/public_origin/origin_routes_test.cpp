// The public origin's settings routes through the real server: who may read and manage them, the
// answer with every source, and saving.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro::public_origin {
namespace {

using namespace tessaro::testing;

// Runs one server process for the whole suite against the shared database, with four sessions of
// organisation 4 that differ in rules, scope and the readonly flag. Tests reach the server through
// get and put and read the stored rows directly through db(), so an answer and what lies behind it
// can be compared.
class OriginRoutes : public DatabaseTest {
protected:
    static void SetUpTestSuite() {
        // Admin and readonly share rule 33 and scope 2 and differ only in the flag. The auditor
        // gets in by rule 61 at scope 0, and the fourth role holds neither 33 nor 61.
        int admin = insert_role(db(), {.org_num = 4, .rules = "33", .scope = 2});
        int auditor = insert_role(db(), {.org_num = 4, .title = "审计", .rules = "61", .scope = 0});
        int readonly = insert_role(db(), {.org_num = 4, .title = "只读", .rules = "33", .scope = 2, .readonly = true});
        int other = insert_role(db(), {.org_num = 4, .title = "员工", .rules = "30", .scope = 2});
        admin_id_ = insert_account(db(), {.org_num = 4, .username = "admin", .role_id = admin});
        admin_ = insert_session(db(), admin_id_);
        auditor_ = insert_session(db(), insert_account(db(), {.org_num = 4, .username = "aud", .role_id = auditor}));
        readonly_ = insert_session(db(), insert_account(db(), {.org_num = 4, .username = "ro", .role_id = readonly}));
        other_ = insert_session(db(), insert_account(db(), {.org_num = 4, .username = "x", .role_id = other}));
        // With no value given for RUVODEV_PUBLIC_ORIGIN, the env origin has to come from the
        // second variable, which the answer then names in env_var_name. release() gives up
        // ownership, so the delete in TearDownTestSuite is what ends the process.
        server_ = ServerProcess::start(db().url(), {{{"RUVODEV_PUBLIC_ORIGIN", std::nullopt},
                                                     {"RUVODEV_LCD_PUBLIC_ORIGIN", "https://env.example.com"}}})
                      .release();
    }
    static void TearDownTestSuite() {
        delete server_;
    }
    // extra is taken by value, so the session cookie joins a private copy and the caller's headers
    // stay first in the list.
    static HttpResult get(const std::string& token, HeaderList extra = {}) {
        extra.emplace_back("Cookie", "ruvodev_session=" + token);
        return server_->client().request("GET", "/api/settings/public-origin", extra);
    }
    // Every save carries the same private Host, so differences between the answers come from the
    // body and the stored row.
    static HttpResult put(const std::string& token, const nlohmann::json& body) {
        return server_->client().send_json("PUT", "/api/settings/public-origin", body,
                                           {{"Cookie", "ruvodev_session=" + token}, {"x-meeting-action", "1"},
                                            {"Host", "192.168.1.5:3281"}});
    }
    static inline ServerProcess* server_ = nullptr;
    static inline std::string admin_, auditor_, readonly_, other_;
    static inline int admin_id_ = 0;
};

TEST_F(OriginRoutes, ReadersNeedRule33Or61AndOnlyWritableAdministratorsMayManage) {
    EXPECT_EQ(get(auditor_).json()["can_manage"], false);
    EXPECT_EQ(get(readonly_).json()["can_manage"], false);
    EXPECT_EQ(get(admin_).json()["can_manage"], true);
    // A valid session that lacks both rules gets 403, while a request without a session cookie
    // gets 401.
    EXPECT_EQ(get(other_).status, 403);
    EXPECT_EQ(server_->client().get("/api/settings/public-origin").status, 401);
    // The administrator may save a blank origin, as the saving test shows, so these refusals come
    // from the account and not from the body.
    EXPECT_EQ(put(auditor_, {{"origin", ""}}).status, 403);
    EXPECT_EQ(put(readonly_, {{"origin", ""}}).status, 403);
}

TEST_F(OriginRoutes, TheAnswerShowsEverySourceInKeyOrder) {
    // The headers carry stray blanks and second entries on purpose. Of x-forwarded-host the first
    // entry counts, trimmed to proxy.example.com, while Host is trimmed only at its ends and keeps
    // its comma. Nothing is configured, so the env origin takes effect over the detected one.
    auto r = get(admin_, {{"Host", " h.example.com, x "}, {"x-forwarded-host", " proxy.example.com ,y"},
                          {"x-forwarded-proto", "https"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Comparing the text and not the parsed value also fixes the order of the keys.
    EXPECT_EQ(r.body, R"({"can_manage":true,"configured_origin":"","detected_origin":"https://proxy.example.com",)"
                      R"("effective_origin":"https://env.example.com","effective_source":"env","env_origin":)"
                      R"("https://env.example.com","env_var_name":"RUVODEV_LCD_PUBLIC_ORIGIN","forwarded_host":)"
                      R"("proxy.example.com","forwarded_proto":"https","is_private":false,"raw_host":)"
                      R"("h.example.com, x"})");
}

TEST_F(OriginRoutes, SavingNormalisesClearsAndKeepsTheRowsOid) {
    // Blanks and the final slash go, scheme and host become lower case, and the port 8443 stays.
    auto saved = put(admin_, {{"origin", "  HTTPS://Kaoqin.Example.com:8443/ "}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json()["configured_origin"], "https://kaoqin.example.com:8443");
    EXPECT_EQ(saved.json()["effective_source"], "db");
    EXPECT_EQ(saved.json()["can_manage"], true);
    // Remembered here so that the check after clearing can tell an updated row from a deleted and
    // newly inserted one.
    std::string oid = db().scalar("SELECT oid FROM vorn_common.think_config WHERE org_num = 4 AND name = 'site_public_origin'");
    EXPECT_EQ(oid.size(), 32u);

    auto refused = put(admin_, {{"origin", "https://kaoqin.example.com/app"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["error"],
              "请输入合法的对外访问地址（例如 https://kaoqin.example.com 或 https://kaoqin.example.com:3281，不含路径或参数）");
    // The refused save must leave the earlier value in place.
    EXPECT_EQ(get(admin_).json()["configured_origin"], "https://kaoqin.example.com:8443");

    // A stored origin counts even on a private host.
    auto local = put(admin_, nlohmann::json::array({"http://192.168.1.5:3281"}));
    // An array body is read by position, so its single element is taken as the origin.
    ASSERT_EQ(local.status, 200) << local.body;
    EXPECT_EQ(local.json()["is_private"], true);

    // Blanks alone are trimmed to an empty origin, which clears the setting and lets the env
    // origin take effect again.
    auto cleared = put(admin_, {{"origin", "   "}});
    EXPECT_EQ(cleared.json()["configured_origin"], "");
    EXPECT_EQ(cleared.json()["effective_source"], "env");
    // Clearing empties the value but keeps the row. concat_ws skips NULL, so the bar at the end
    // shows that the value is an empty string and not NULL.
    EXPECT_EQ(db().scalar("SELECT concat_ws('|', count(*), min(oid), min(value)) FROM vorn_common.think_config "
                          "WHERE org_num = 4 AND name = 'site_public_origin'"),
              "1|" + oid + "|");
    // Three saves succeeded: the address with port 8443, the private one and the clearing. The one
    // refused with 400 leaves no audit row.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'settings.public_origin' AND org = 4 "
                          "AND resource_id = 4 AND actor = " + std::to_string(admin_id_)),
              "3");

    // A missing or wrongly typed origin is 422, whereas a string that is no acceptable address was
    // 400 above.
    EXPECT_EQ(put(admin_, {{"other", 1}}).status, 422);
    EXPECT_EQ(put(admin_, {{"origin", 5}}).status, 422);
}

}  // namespace
}  // namespace tessaro::public_origin
