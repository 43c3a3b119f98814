// The DingTalk login context through the real server: the choice of organisation, whether sign-in is
// usable, the public identifiers, and the organisation's name.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"

namespace tessaro {
namespace {

using namespace tessaro::testing;
using nlohmann::json;

// Asks two servers on the same database for the DingTalk login context and compares the whole
// reply. One server has letters as its single-organisation setting, which works like no setting;
// the other is bound to organisation 19. The first test needs a connector table without
// switched-on rows, so the second one, which fills the table, empties it again. An organisation
// that cannot use DingTalk sign-in is still answered with status 200 and enabled = false.
class DingTalkContext : public DatabaseTest {
protected:
    // Both servers run for the whole suite. release() hands them over to the static pointers, so
    // TearDownTestSuite has to delete them.
    static void SetUpTestSuite() {
        plain_ = ServerProcess::start(db().url(), {.env = {{"RUVODEV_SINGLE_ORG", "letters"}}}).release();
        // The blanks around the number are deliberate; the cases below expect them to be ignored.
        single_ = ServerProcess::start(db().url(), {.env = {{"RUVODEV_SINGLE_ORG", " 19 "}}}).release();
    }
    static void TearDownTestSuite() {
        delete plain_;
        delete single_;
    }
    // A failed status is reported, but the body is parsed all the same, so use this only where
    // JSON is expected.
    static json context(ServerProcess* server, const std::string& query = "") {
        auto r = server->client().get("/api/session/dingtalk-context" + query);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    static inline ServerProcess* plain_ = nullptr;
    static inline ServerProcess* single_ = nullptr;
};

TEST_F(DingTalkContext, WithoutAnySwitchedOnConnectorSignInIsUnavailable) {
    // With no organisation to choose, the reply holds the one key and leaves out the organisation
    // and its identifiers.
    EXPECT_EQ(plain_->client().get("/api/session/dingtalk-context").body, R"({"enabled":false})");
    // Letters are an error in the query, unlike zero or a negative number, which the next test
    // expects to be passed over.
    EXPECT_EQ(plain_->client().get("/api/session/dingtalk-context?org_num=abc").status, 400);
}

TEST_F(DingTalkContext, ChoosesTheOrganisationAndShowsItsApplication) {
    // Organisation 7 is inserted before 3, so the lowest number has to win and not the first row.
    // Row 3 has blanks to trim and an extra key x that must not appear in the reply. Row 8 has a
    // blank secret and settings that are not JSON, and row 19 is switched off.
    db().exec(R"sql(
INSERT INTO ruvodev_native.platform_connectors (org_num, platform, enabled, tenant_id, app_id, app_secret, extra_config) VALUES
    (7, 'dingtalk', true, 'corp7', 'key7', 'secret7', '{}'),
    (3, 'dingtalk', true, ' corp3 ', ' key3 ', 'secret3', '{"agent_id":" 42 ","h5_domain":"h5.example.com","x":1}'),
    (8, 'dingtalk', true, 'corp8', 'key8', '  ', 'not json'),
    (19, 'dingtalk', false, 'corp19', 'key19', 'secret19', '{"agent_id":5}');
)sql");
    // The blank name makes the reply fall back to the company; the name of organisation 8 is only
    // trimmed.
    insert_organisation(db(), {.org_num = 3, .name = " ", .company = "丙公司"});
    insert_organisation(db(), {.org_num = 8, .name = " 丁 ", .company = ""});
    struct Case {
        const char* story;
        ServerProcess* server;
        std::string query;
        json expected;
    };
    json org3 = {{"enabled", true},     {"org_num", 3},        {"org_name", "丙公司"}, {"corp_id", "corp3"},
                 {"app_key", "key3"},   {"agent_id", "42"},    {"h5_domain", "h5.example.com"}};
    // No organisation row is inserted for 19, so the default name is expected. Its agent_id is
    // stored as the number 5, not as text, and comes out empty.
    json org19 = {{"enabled", false},    {"org_num", 19},    {"org_name", "砺衡无感考勤"}, {"corp_id", "corp19"},
                  {"app_key", "key19"},  {"agent_id", ""},   {"h5_domain", ""}};
    // The number asked for goes first, then the single organisation, then the lowest switched-on
    // connector. On the second server, ?org_num=3 therefore gives 3, while ?org_num=-2 falls
    // through to 19.
    std::vector<Case> cases = {
        {"lowest switched-on organisation; letters in the setting are passed over", plain_, "", org3},
        {"zero is passed over", plain_, "?org_num=0", org3},
        {"a negative number is passed over", single_, "?org_num=-2", org19},
        {"the single organisation, even with its connector off", single_, "", org19},
        {"the number asked for wins", single_, "?org_num=3", org3},
        {"no application secret", plain_, "?org_num=8",
         {{"enabled", false}, {"org_num", 8}, {"org_name", "丁"}, {"corp_id", "corp8"}, {"app_key", "key8"},
          {"agent_id", ""}, {"h5_domain", ""}}},
        {"no connector row", plain_, "?org_num=5",
         {{"enabled", false}, {"org_num", 5}, {"org_name", "砺衡无感考勤"}, {"corp_id", ""}, {"app_key", ""},
          {"agent_id", ""}, {"h5_domain", ""}}},
    };
    // The replies are compared as parsed JSON, so the order of the keys does not matter but a
    // missing or extra key fails.
    for (const auto& c : cases) EXPECT_EQ(context(c.server, c.query), c.expected) << c.story;
    // Leaves the table empty for the test above, whichever of the two runs first.
    db().exec("DELETE FROM ruvodev_native.platform_connectors");
}

}  // namespace
}  // namespace tessaro
