// The organisation of a login page through the real server: the login context for codes, numbers,
// configured and dedicated hosts in both deployment modes, and the list of organisations to pick.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro {
namespace {

using namespace tessaro::testing;

// Checks which organisation a login page belongs to, and whether it can sign in, for two servers
// on one database: one open to many organisations, the other bound to organisation 11. The suite
// creates five organisations that differ in code, domain, state and accounts, and the tests only
// read them. The entry can come from the query or from the forwarded host. A bad or closed entry
// is still answered with 200 and described in the status and error fields.
class LoginContext : public DatabaseTest {
protected:
    static void SetUpTestSuite() {
        // The blank name of 12 forces the fallback to its company. 12 and 15 get no lifecycle row
        // below: 12 must work without one, while 15 also gets no account and must stay off the
        // list.
        for (const OrganisationRow& org : {OrganisationRow{.org_num = 11, .name = "甲公司", .company = "", .create_time = 100},
                                           OrganisationRow{.org_num = 12, .name = " ", .company = "乙公司", .create_time = 200},
                                           OrganisationRow{.org_num = 13, .name = "停用登录", .company = "", .create_time = 300},
                                           OrganisationRow{.org_num = 14, .name = "已停用", .company = "", .create_time = 400},
                                           OrganisationRow{.org_num = 15, .name = "无账号", .company = "", .create_time = 500}})
            insert_organisation(db(), org);
        // The code is stored in mixed case; lookups in other cases must find it and answer with
        // this spelling.
        insert_org_lifecycle(db(), {.org_num = 11, .code = "Acme", .custom_domain = "acme.example.com", .display_name = "",
                                    .status = "active", .login_enabled = true});
        insert_org_lifecycle(db(), {.org_num = 13, .code = "off", .custom_domain = "off.example.com", .display_name = "",
                                    .status = "active", .login_enabled = false});
        // This one is closed through its status although login is enabled, the opposite of 13. Its
        // empty code makes the number stand in for it.
        insert_org_lifecycle(db(), {.org_num = 14, .code = "", .custom_domain = "", .display_name = "",
                                    .status = "disabled", .login_enabled = true});
        // Only organisation 11 has a title of its own, stored with blanks that the reply must not
        // show.
        db().exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (11, 'web_site_title', ' 甲考勤 ')");
        // 15 is left out on purpose, so it has no account that could sign in.
        for (int org : {11, 12, 13, 14}) {
            int role = insert_role(db(), {.org_num = org, .rules = "1"});
            insert_account(db(), {.org_num = org, .username = "u" + std::to_string(org), .role_id = role});
        }
        // Letters as the single organisation leave the server in multi mode. The first host entry
        // has capitals and a port, yet a request for portal.example.com must match it, and its
        // ACME must find the code Acme. The second names a code that does not exist.
        multi_ = ServerProcess::start(
                     db().url(), {.env = {{"RUVODEV_SINGLE_ORG", "abc"},
                                          {"RUVODEV_ORG_DOMAINS", "Portal.Example.com:8443=ACME; ghost.example.com=nothing"}}})
                     .release();
        single_ = ServerProcess::start(db().url(), {.env = {{"RUVODEV_SINGLE_ORG", " 11 "}}}).release();
    }
    static void TearDownTestSuite() {
        delete multi_;
        delete single_;
    }
    // The host travels in X-Forwarded-Host. An empty host sends no such header, which is how the
    // cases without a domain are made.
    static HttpResult context(ServerProcess* server, const std::string& query, const std::string& host = "") {
        HeaderList h;
        if (!host.empty()) h.emplace_back("X-Forwarded-Host", host);
        return server->client().get("/api/session/login-context" + query, h);
    }
    // Owned by the suite: released into these pointers at its start and deleted at its end.
    static inline ServerProcess* multi_ = nullptr;
    static inline ServerProcess* single_ = nullptr;
};

// One request and the parts of the reply expected for it. The code and name are JSON values
// because they may be null as well as text.
struct ContextCase {
    const char* story;
    bool single;
    std::string query, host;
    const char* entry;
    const char* status;
    nlohmann::json org_code, org_name;
    const char* title;
};

TEST_F(LoginContext, NamesTheOrganisationOfTheEntry) {
    // A JSON value and not a bare nullptr, so that it can share a conditional expression with the
    // error texts further down.
    const nlohmann::json null = nullptr;
    const char* invalid = "专属登录入口无效，请核对单位代码或联系管理员";
    // Two results are easy to miss. A ready organisation without a title of its own, such as 12,
    // gets an empty title, while the public page and every entry that is not ready get the default
    // one. A code of 65 bytes is treated like an unknown code, not as a bad request. In a single
    // deployment the host is ignored, but a code that names another organisation is still an
    // invalid entry.
    std::vector<ContextCase> cases = {
        {"public entry", false, "", "", "public", "ready", null, null, "砺衡考勤管理系统"},
        {"code in any case", false, "?org=%20aCmE%20", "", "exclusive", "ready", "Acme", "甲公司", "甲考勤"},
        {"number of an organisation without code", false, "?org=12", "", "exclusive", "ready", "12", "乙公司", ""},
        {"unknown code", false, "?org=nosuch", "", "exclusive", "invalid_entry", null, null, "砺衡考勤管理系统"},
        {"code of 65 bytes", false, "?org=" + std::string(65, 'a'), "", "exclusive", "invalid_entry", null, null,
         "砺衡考勤管理系统"},
        {"login switched off", false, "?org=off", "", "exclusive", "org_disabled", "off", "停用登录",
         "砺衡考勤管理系统"},
        {"organisation disabled", false, "?org=14", "", "exclusive", "org_disabled", "14", "已停用",
         "砺衡考勤管理系统"},
        {"dedicated domain", false, "", "ACME.example.com", "exclusive", "ready", "Acme", "甲公司", "甲考勤"},
        {"dedicated domain with login off", false, "", "off.example.com", "exclusive", "org_disabled", "off",
         "停用登录", "砺衡考勤管理系统"},
        {"configured host", false, "", "portal.example.com", "exclusive", "ready", "Acme", "甲公司", "甲考勤"},
        {"configured host naming nothing", false, "", "ghost.example.com", "exclusive", "invalid_entry", null, null,
         "砺衡考勤管理系统"},
        {"unknown host", false, "", "elsewhere.example.com", "public", "ready", null, null, "砺衡考勤管理系统"},
        {"single deployment, any host", true, "", "off.example.com", "single", "ready", "Acme", "甲公司", "甲考勤"},
        {"single deployment, its number", true, "?org=11", "", "single", "ready", "Acme", "甲公司", "甲考勤"},
        {"single deployment, its code", true, "?org=ACME", "", "single", "ready", "Acme", "甲公司", "甲考勤"},
        {"single deployment, another code", true, "?org=off", "", "single", "invalid_entry", null, null,
         "砺衡考勤管理系统"},
    };
    for (const auto& c : cases) {
        auto r = context(c.single ? single_ : multi_, c.query, c.host);
        // Stops here on a failure, since the body of an error need not have the fields read below.
        ASSERT_EQ(r.status, 200) << c.story << ": " << r.body;
        auto j = r.json();
        EXPECT_EQ(j["mode"], c.single ? "single" : "multi") << c.story;
        EXPECT_EQ(j["entry"], c.entry) << c.story;
        EXPECT_EQ(j["status"], c.status) << c.story;
        EXPECT_EQ(j["org_code"], c.org_code) << c.story;
        EXPECT_EQ(j["org_name"], c.org_name) << c.story;
        // Copied into a string because comparing two const char pointers would compare addresses,
        // not texts.
        std::string status = c.status;
        // The error follows from the status: null when ready, the text about the entry when it is
        // invalid, and otherwise the text about the closed organisation. ghost.example.com, for
        // example, gives invalid_entry and so the first text.
        EXPECT_EQ(j["error"], status == "ready"           ? null
                              : status == "invalid_entry" ? nlohmann::json(invalid)
                                                          : nlohmann::json("该单位已停用登录，请联系组织管理员"))
            << c.story;
        EXPECT_EQ(j["branding"]["title"], c.title) << c.story;
    }
}

TEST_F(LoginContext, AnswersSevenKeysWithTheDefaultBranding) {
    auto r = context(multi_, "");
    // Compares the raw body, which fixes the full set of keys, their order and the explicit nulls.
    EXPECT_EQ(r.body,
              R"({"branding":{"favicon":null,"logo":null,"show_favicon":true,"show_logo":true,"title":"砺衡考勤管理系统"},)"
              R"("entry":"public","error":null,"mode":"multi","org_code":null,"org_name":null,"status":"ready"})");
    // Giving the parameter twice is refused; neither value is picked.
    EXPECT_EQ(context(multi_, "?org=a&org=b").status, 400);
    // A NUL, which no statement may receive, is refused by the query reader.
    auto nul = context(multi_, "?org=a%00b");
    EXPECT_EQ(nul.status, 400);
    EXPECT_EQ(nul.body, "Failed to deserialize query string: org: invalid string: the character U+0000 (NUL) is not allowed");
}

TEST_F(LoginContext, ListsTheOrganisationsThatCanSignIn) {
    auto r = multi_->client().get("/api/session/organizations");
    ASSERT_EQ(r.status, 200);
    // 13 is missing because its login is off, 14 because it is disabled and 15 because it has no
    // account. 12 has no code, so its number is given as text.
    EXPECT_EQ(r.body, R"([{"id":12,"code":"12","name":"乙公司"},{"id":11,"code":"Acme","name":"甲公司"}])");
    // A server bound to one organisation offers nothing to pick and answers with an empty list,
    // not with an error.
    auto single = single_->client().get("/api/session/organizations");
    EXPECT_EQ(single.status, 200);
    EXPECT_EQ(single.body, "[]");
}

}  // namespace
}  // namespace tessaro
