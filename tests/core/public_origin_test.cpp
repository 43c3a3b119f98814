// The public origin: normalisation, the private-host test, the origin of a request, the
// environment's origin, and the settings routes through the real server.
#include <gtest/gtest.h>

#include "core/public_origin/origin_url.hpp"
#include "core/public_origin/public_origin.hpp"
#include "core/public_origin/url_host.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro::public_origin {
namespace {

using namespace tessaro::testing;
using Origin = std::optional<std::string>;

TEST(NormalizeOrigin, GivesTheAsciiOriginOfARootUrl) {
    const std::pair<std::string, Origin> cases[] = {
        {"  HTTPS://Kaoqin.Example.COM//  ", "https://kaoqin.example.com"},
        {"https://kaoqin.example.com:443", "https://kaoqin.example.com"},
        {"http://kaoqin.example.com:80/", "http://kaoqin.example.com"},
        {"https://kaoqin.example.com:3281", "https://kaoqin.example.com:3281"},
        {"http://[2001:DB8::1]:8080", "http://[2001:db8::1]:8080"},
        {"http://[::ffff:192.168.0.1]", "http://[::ffff:c0a8:1]"},
        {"https://bücher.example", "https://xn--bcher-kva.example"},
        {"http://0x7f.1", "http://127.0.0.1"},
        {"https://example.com/.", "https://example.com"},
        {"https:example.com", "https://example.com"},
        {"https://example.com:0443", "https://example.com"},
        {"https://example.com/path", std::nullopt},
        {"https://example.com/?", std::nullopt},
        {"https://example.com#x", std::nullopt},
        {"https://user@example.com", std::nullopt},
        {"https://user:pw@example.com", std::nullopt},
        {"ftp://example.com", std::nullopt},
        {"example.com", std::nullopt},
        {"https://example.com:65536", std::nullopt},
        {"https://exa mple.com", std::nullopt},
        {"https://example.com\n", "https://example.com"},
        {"https://exa\nmple.com", std::nullopt},
        {"https://exa\x7fmple.com", std::nullopt},
        {"http://1.2.3.4.5", std::nullopt},
        {"http://", std::nullopt},
        {"", std::nullopt},
        {"https://" + std::string(248, 'a'), "https://" + std::string(248, 'a')},
        {"https://" + std::string(249, 'a'), std::nullopt},
    };
    for (const auto& [text, origin] : cases) {
        EXPECT_EQ(normalize_origin(text), origin) << text;
        if (origin) {
            EXPECT_EQ(normalize_origin(*origin), origin) << *origin;
        }
    }
}

TEST(IsPrivateOrigin, KnowsLocalNamesAndPrivateAddresses) {
    for (const char* yes : {"http://localhost", "http://a.localhost:1", "https://printer.local", "http://10.1.2.3",
                            "http://127.0.0.1", "http://172.16.0.1", "http://172.31.255.255", "http://169.254.1.1",
                            "http://192.168.1.20", "http://0.0.0.0", "http://[::]", "http://[::1]", "http://[fd00::1]",
                            "http://[fe80::1]", "HTTP://LOCALHOST"})
        EXPECT_TRUE(is_private_origin(yes)) << yes;
    for (const char* no : {"http://172.32.0.1", "http://192.169.0.1", "https://198.51.100.7", "http://[2001:db8::1]",
                           "http://intranet", "not a url", "", "mailto:x@y"})
        EXPECT_FALSE(is_private_origin(no)) << no;
}

TEST(ForwardedOrigin, TakesTheProxysSchemeAndHostElseTheHostHeader) {
    auto origin = [](std::vector<std::pair<const char*, std::string>> fields) {
        http::Headers h;
        for (auto& [k, v] : fields) h.add(k, v);
        return forwarded_origin(h);
    };
    EXPECT_EQ(origin({{"x-forwarded-proto", "HTTPS, http"}, {"x-forwarded-host", "a.example.com, b.example.com"},
                      {"host", "c.example.com"}}),
              "https://a.example.com");
    EXPECT_EQ(origin({{"x-forwarded-proto", "wss"}, {"host", "c.example.com:3281"}}), "http://c.example.com:3281");
    EXPECT_EQ(origin({{"host", "caf\xC3\xA9.example.com"}}), std::nullopt);
    EXPECT_EQ(origin({{"host", "c.example.com:70000"}}), std::nullopt);
    EXPECT_EQ(origin({{"host", "c.example.com/x"}}), std::nullopt);
    EXPECT_EQ(origin({}), std::nullopt);
}

TEST(EnvPublicOrigin, AnInvalidFirstVariableLetsTheSecondApply) {
    ScopedEnv env;
    env.set("RUVODEV_PUBLIC_ORIGIN", "not an origin").set("RUVODEV_LCD_PUBLIC_ORIGIN", "https://LCD.example.com/");
    auto got = env_public_origin();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, "https://lcd.example.com");
    EXPECT_EQ(got->second, "RUVODEV_LCD_PUBLIC_ORIGIN");
    env.set("RUVODEV_PUBLIC_ORIGIN", "https://main.example.com");
    EXPECT_EQ(env_public_origin()->second, "RUVODEV_PUBLIC_ORIGIN");
    env.set("RUVODEV_PUBLIC_ORIGIN", nullptr).set("RUVODEV_LCD_PUBLIC_ORIGIN", nullptr);
    EXPECT_EQ(env_public_origin(), std::nullopt);
}

TEST(Ipv6Hosts, AreCompressedAsTheStandardWritesThem) {
    const std::pair<const char*, Origin> cases[] = {
        {"1:0:0:2:0:0:0:3", "[1:0:0:2::3]"}, {"0:0:0:0:0:0:0:0", "[::]"}, {"1::", "[1::]"},
        {"1:2:3:4:5:6:7:8", "[1:2:3:4:5:6:7:8]"}, {"1:0:3:4:5:6:7:8", "[1:0:3:4:5:6:7:8]"},
        {"::1.2.3.4", "[::102:304]"}, {"1:::2", std::nullopt}, {"12345::", std::nullopt}, {"1:2", std::nullopt},
    };
    for (auto [in, out] : cases) EXPECT_EQ(parse_ipv6(in), out) << in;
}

class OriginRoutes : public DatabaseTest {
protected:
    static void SetUpTestSuite() {
        int admin = insert_role(db(), {.org_num = 4, .rules = "33", .scope = 2});
        int auditor = insert_role(db(), {.org_num = 4, .title = "审计", .rules = "61", .scope = 0});
        int readonly = insert_role(db(), {.org_num = 4, .title = "只读", .rules = "33", .scope = 2, .readonly = true});
        int other = insert_role(db(), {.org_num = 4, .title = "员工", .rules = "30", .scope = 2});
        admin_id_ = insert_account(db(), {.org_num = 4, .username = "admin", .role_id = admin});
        admin_ = insert_session(db(), admin_id_);
        auditor_ = insert_session(db(), insert_account(db(), {.org_num = 4, .username = "aud", .role_id = auditor}));
        readonly_ = insert_session(db(), insert_account(db(), {.org_num = 4, .username = "ro", .role_id = readonly}));
        other_ = insert_session(db(), insert_account(db(), {.org_num = 4, .username = "x", .role_id = other}));
        server_ = ServerProcess::start(db().url(), {{{"RUVODEV_PUBLIC_ORIGIN", std::nullopt},
                                                     {"RUVODEV_LCD_PUBLIC_ORIGIN", "https://env.example.com"}}})
                      .release();
    }
    static void TearDownTestSuite() {
        delete server_;
    }
    static HttpResult get(const std::string& token, HeaderList extra = {}) {
        extra.emplace_back("Cookie", "ruvodev_session=" + token);
        return server_->client().request("GET", "/api/settings/public-origin", extra);
    }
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
    EXPECT_EQ(get(other_).status, 403);
    EXPECT_EQ(server_->client().get("/api/settings/public-origin").status, 401);
    EXPECT_EQ(put(auditor_, {{"origin", ""}}).status, 403);
    EXPECT_EQ(put(readonly_, {{"origin", ""}}).status, 403);
}

TEST_F(OriginRoutes, TheAnswerShowsEverySourceInKeyOrder) {
    auto r = get(admin_, {{"Host", " h.example.com, x "}, {"x-forwarded-host", " proxy.example.com ,y"},
                          {"x-forwarded-proto", "https"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"can_manage":true,"configured_origin":"","detected_origin":"https://proxy.example.com",)"
                      R"("effective_origin":"https://env.example.com","effective_source":"env","env_origin":)"
                      R"("https://env.example.com","env_var_name":"RUVODEV_LCD_PUBLIC_ORIGIN","forwarded_host":)"
                      R"("proxy.example.com","forwarded_proto":"https","is_private":false,"raw_host":)"
                      R"("h.example.com, x"})");
}

TEST_F(OriginRoutes, SavingNormalisesClearsAndKeepsTheRowsOid) {
    auto saved = put(admin_, {{"origin", "  HTTPS://Kaoqin.Example.com:8443/ "}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json()["configured_origin"], "https://kaoqin.example.com:8443");
    EXPECT_EQ(saved.json()["effective_source"], "db");
    EXPECT_EQ(saved.json()["can_manage"], true);
    std::string oid = db().scalar("SELECT oid FROM vorn_common.think_config WHERE org_num = 4 AND name = 'site_public_origin'");
    EXPECT_EQ(oid.size(), 32u);

    auto refused = put(admin_, {{"origin", "https://kaoqin.example.com/app"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["error"],
              "请输入合法的对外访问地址（例如 https://kaoqin.example.com 或 https://kaoqin.example.com:3281，不含路径或参数）");
    EXPECT_EQ(get(admin_).json()["configured_origin"], "https://kaoqin.example.com:8443");

    // A stored origin counts even on a private host.
    auto local = put(admin_, nlohmann::json::array({"http://192.168.1.5:3281"}));
    ASSERT_EQ(local.status, 200) << local.body;
    EXPECT_EQ(local.json()["is_private"], true);

    auto cleared = put(admin_, {{"origin", "   "}});
    EXPECT_EQ(cleared.json()["configured_origin"], "");
    EXPECT_EQ(cleared.json()["effective_source"], "env");
    EXPECT_EQ(db().scalar("SELECT concat_ws('|', count(*), min(oid), min(value)) FROM vorn_common.think_config "
                          "WHERE org_num = 4 AND name = 'site_public_origin'"),
              "1|" + oid + "|");
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'settings.public_origin' AND org = 4 "
                          "AND resource_id = 4 AND actor = " + std::to_string(admin_id_)),
              "3");

    EXPECT_EQ(put(admin_, {{"other", 1}}).status, 422);
    EXPECT_EQ(put(admin_, {{"origin", 5}}).status, 422);
}

TEST(ResolvePublicOrigin, DropsOnlyAPrivateOriginOfTheRequest) {
    const TestDatabase& db = shared_database();
    const db::DbPool& pool = shared_pool();
    ScopedEnv env;
    env.set("RUVODEV_PUBLIC_ORIGIN", nullptr).set("RUVODEV_LCD_PUBLIC_ORIGIN", nullptr);
    http::Headers local;
    local.add("host", "192.168.1.5:3281");
    EXPECT_EQ(resolve_public_origin(pool, 9, local), std::nullopt);
    http::Headers public_host;
    public_host.add("host", "kaoqin.example.com");
    EXPECT_EQ(resolve_public_origin(pool, 9, public_host), "http://kaoqin.example.com");
    db.exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (9, 'site_public_origin', 'http://10.0.0.2/')");
    EXPECT_EQ(resolve_public_origin(pool, 9, local), "http://10.0.0.2");
}

}  // namespace
}  // namespace tessaro::public_origin
