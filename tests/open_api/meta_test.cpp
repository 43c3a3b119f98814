// The key check on the open interface's meta route, through the real server: what a key is, on whose
// behalf it acts, every refusal with its status and text, and the call-log row of each call.
#include <gtest/gtest.h>

#include "gateway_fixture.hpp"

namespace tessaro::testing {
namespace {

// Each test seeds its own organisation and keys, sends GET requests through call(), and checks the
// answer, often together with the traces it left: the key's log rows and its counters. Bodies are
// mostly compared as whole text, so wording, members and layout are all pinned. The rows of one
// key add up over its calls, so tests that call several times carry a running count into
// log_rows() and read the last row. The final test changes the log table itself and has to undo
// that before it judges the answers.
class OpenMeta : public GatewayTest {};

constexpr std::string_view kMeta = "/api/open/v1/meta";

TEST_F(OpenMeta, AnswersTheKeyAndItsActorAndLogsTheCall) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org, {.scopes = {"meetings:read"}, .platform = "dingtalk", .name = "门禁"});
    // Two addresses stand in the forwarded header, and the log row below must hold the first one,
    // 10.9.8.7.
    auto r = call("GET", kMeta, bearer(key, {{"x-forwarded-for", "10.9.8.7, 10.0.0.1"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    // No display name has been inserted for this organisation, so org_name falls back to its
    // number, written as text. key_prefix is the first 16 characters of the key.
    Json expected = {{"ok", true},
                     {"org_num", org.num},
                     {"org_name", std::to_string(org.num)},
                     {"key_name", "门禁"},
                     {"key_prefix", key.text.substr(0, 16)},
                     {"platform", "dingtalk"},
                     {"scopes", {"meetings:read"}},
                     {"acting_user",
                      {{"id", org.admin_id},
                       {"org_num", org.num},
                       {"name", "管理员"},
                       {"role", "系统管理员"},
                       {"audit_auth", 0},
                       {"readonly", false}}}};
    EXPECT_EQ(r.body, expected.dump());

    Json rows = log_rows(key, 1);
    ASSERT_EQ(rows.size(), 1u);
    // actor_ext_id is empty because the call named no acting user, and the error members of a
    // successful call are empty strings rather than null.
    EXPECT_EQ(rows[0], (Json{{"method", "GET"}, {"path", kMeta}, {"action", "meta"}, {"actor_ext_id", ""},
                             {"status_code", 200}, {"ok", true}, {"error_code", ""}, {"error_message", ""},
                             {"client_ip", "10.9.8.7"}, {"key_prefix", key.text.substr(0, 16)},
                             {"key_name", "门禁"}, {"org_num", org.num}}));
    // Bars split the fields: one call, no refusal, no last error. A first call that is refused
    // reads "1|1|code: text|true" instead, which the refusal test relies on.
    EXPECT_EQ(counters(key), "1|0||true");
}

TEST_F(OpenMeta, NamesTheOrganisationByItsDisplayName) {
    GatewayOrg org = make_org();
    insert_organisation(db(), {.org_num = org.num, .name = "砺衡科技"});
    ApiKey key = insert_key(org);
    auto r = call("GET", kMeta, bearer(key));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["org_name"], "砺衡科技");
}

TEST_F(OpenMeta, TheKeyHeaderWorksAndACallWithoutProxyHeadersLogsThePeerAddress) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org);
    // Two blanks before the key and one after it must be trimmed, or the key would not be
    // recognised.
    auto r = call("GET", kMeta, {{"x-api-key", "  " + key.text + " "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(log_rows(key, 1)[0]["client_ip"], "127.0.0.1");
}

TEST_F(OpenMeta, RefusesMissingUnknownAndUnusableKeys) {
    GatewayOrg org = make_org();
    // A value of 0 in disable is what makes the account unusable: the column works as an enabled
    // flag, against its name.
    std::int32_t gone = employee(org, "gone", 1, false, /*disable=*/0);
    // A case with a spec gets a fresh key made from it, and the bearer header of that key replaces
    // its headers. A case without one sends its headers as they stand.
    struct Case {
        const char* what;
        std::optional<KeySpec> spec;  // none: no key row
        HeaderList headers;
        int status;
        std::string body;
        bool logged;
    };
    const std::string missing = "缺少 API Key（请携带 Authorization: Bearer vorn_ak_...）";
    // size() counts UTF-8 bytes: 7 Chinese characters and brackets at 3 bytes each make 21, and 42
    // ASCII characters bring it to 63. This pins the literal itself, since the cases below compare
    // the server's text with it.
    EXPECT_EQ(missing.size(), 63u);
    // No recognised key gives 401, a known but unusable key 403. A scheme in capitals counts as no
    // key at all rather than as a wrong one. When a key is both disabled and expired, the disabled
    // state is the one reported, and a missing actor is answered exactly like a disabled one.
    const Case cases[] = {
        {"no key", std::nullopt, {}, 401, open_error("API_KEY_MISSING", missing), false},
        {"scheme in capitals", std::nullopt, {{"Authorization", "BEARER x"}}, 401, open_error("API_KEY_MISSING", missing), false},
        {"unknown key", std::nullopt, {{"Authorization", "Bearer " + new_key_text()}}, 401,
         open_error("API_KEY_INVALID", "API Key 无效或已吊销"), false},
        {"disabled", KeySpec{.enabled = false}, {}, 403, open_error("API_KEY_DISABLED", "该 API Key 已被停用"), true},
        {"expired", KeySpec{.expires_at = "now() - interval '1 second'"}, {}, 403,
         open_error("API_KEY_EXPIRED", "该 API Key 已过期"), true},
        {"disabled and expired", KeySpec{.enabled = false, .expires_at = "now() - interval '1 day'"}, {}, 403,
         open_error("API_KEY_DISABLED", "该 API Key 已被停用"), true},
        {"actor disabled", KeySpec{.actor = gone}, {}, 403,
         open_error("ORG_OR_ACTOR_DISABLED", "API Key 绑定的组织或代理账号已停用"), true},
        {"actor missing", KeySpec{.actor = 999999}, {}, 403,
         open_error("ORG_OR_ACTOR_DISABLED", "API Key 绑定的组织或代理账号已停用"), true},
    };
    for (const auto& c : cases) {
        std::optional<ApiKey> key;
        HeaderList headers = c.headers;
        if (c.spec) {
            key = insert_key(org, *c.spec);
            headers = bearer(*key);
        }
        auto r = call("GET", kMeta, headers);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.body, c.body) << c.what;
        if (key) {
            // A refusal is logged before its answer leaves.
            EXPECT_EQ(log_count(*key), 1) << c.what;
            // The third counter field is rebuilt from the answer itself, so the stored last error
            // must be the same code and text that the caller received.
            Json error = r.json();
            EXPECT_EQ(counters(*key), "1|1|" + error["code"].get<std::string>() + ": " + error["error"].get<std::string>() + "|true")
                << c.what;
        }
    }
    // The cases without a key row have no key to pass to log_count(), so the table is asked
    // directly for rows of this organisation that lack a key id.
    EXPECT_EQ(q("SELECT count(*) FROM ruvodev_native.api_key_logs WHERE org_num = " + std::to_string(org.num) +
                " AND key_id IS NULL"),
              "0");
}

TEST_F(OpenMeta, AnInactiveOrganisationRefusesItsKeys) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org);
    // The key and its actor stay usable; only the organisation's login is switched off. The answer
    // is the same one a disabled actor gets.
    insert_org_lifecycle(db(), {.org_num = org.num, .login_enabled = false});
    auto r = call("GET", kMeta, bearer(key));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, open_error("ORG_OR_ACTOR_DISABLED", "API Key 绑定的组织或代理账号已停用"));
}

TEST_F(OpenMeta, ActsForTheEmployeeNamedByTheActingUserHeader) {
    GatewayOrg org = make_org();
    std::int32_t alice = employee(org, "alice");
    // The stored values are untidy on purpose: capitals and a trailing blank in the email, blanks
    // around the union id. The lookups below give them without these and must still match.
    // "flyBook_open_id" is quoted because PostgreSQL folds unquoted names to lower case.
    db().exec("UPDATE vorn_common.think_admin SET email = 'Bob@Example.com ', oid = 'outlook:oid-7', "
              "dingding_unionid = ' union-1 ', enter_wechat_id = 'wx1', \"flyBook_open_id\" = 'ou_1' WHERE id = " +
              std::to_string(alice));
    ApiKey key = insert_key(org);
    // reference is the form expected in the log: " username : ALICE " loses the blanks around both
    // parts but keeps its capitals, although the account found is alice.
    struct Case {
        std::string header;
        std::string reference;
    };
    const Case cases[] = {
        {" username : ALICE ", "username:ALICE"},
        {"outlook:bob@example.COM", "outlook:bob@example.COM"},
        {"outlook:oid-7", "outlook:oid-7"},
        {"dingtalk:union-1", "dingtalk:union-1"},
        {"wecom:wx1", "wecom:wx1"},
        {"feishu:ou_1", "feishu:ou_1"},
    };
    // Shared by both loops, because every call here uses the same key and its rows accumulate;
    // back() is then the row of the latest call.
    std::size_t n = 0;
    for (const auto& c : cases) {
        auto r = call("GET", kMeta, bearer(key, {{"X-Acting-User", c.header}}));
        ASSERT_EQ(r.status, 200) << c.header << ": " << r.body;
        EXPECT_EQ(r.json()["acting_user"]["id"], alice) << c.header;
        EXPECT_EQ(r.json()["acting_user"]["name"], "alice的名字");
        EXPECT_EQ(log_rows(key, ++n).back()["actor_ext_id"], c.reference) << c.header;
    }
    // A blank header, or one that is not visible ASCII, acts as the key's actor.
    for (std::string header : {"   ", "username:张三"}) {
        auto r = call("GET", kMeta, bearer(key, {{"X-Acting-User", header}}));
        ASSERT_EQ(r.status, 200) << header;
        EXPECT_EQ(r.json()["acting_user"]["id"], org.admin_id) << header;
        EXPECT_EQ(log_rows(key, ++n).back()["actor_ext_id"], "") << header;
    }
}

TEST_F(OpenMeta, RefusesActingUsersThatAreMalformedUnknownOrUnusable) {
    GatewayOrg org = make_org();
    GatewayOrg other = make_org();
    // This account exists only in the other organisation, so the key of the first must answer 404
    // for it, as it does for a removed account. The resting account is found but unusable, which
    // gives 403.
    employee(other, "stranger");
    employee(org, "resting", 1, false, /*disable=*/0);
    employee(org, "removed", 1, false, 1, /*is_delete=*/1);
    ApiKey key = insert_key(org);
    const std::string malformed = open_error(
        "INVALID_ACTING_USER",
        "X-Acting-User 格式须为 wecom:<userid>、dingtalk:<unionid>、feishu:<open_id>、outlook:<email_or_oid> 或 username:<账号>");
    struct Case {
        std::string header;
        int status;
        std::string body;
    };
    // The prefix must be known, in lower case and followed by a value. The length limit shows in
    // the pair of long names: 160 letters get as far as the lookup and give 404, 161 are malformed
    // and give 400.
    const Case cases[] = {
        {"dingtalk:", 400, malformed},
        {"wecom", 400, malformed},
        {"WeCom:x", 400, malformed},
        {"phone:138", 400, malformed},
        {"username:" + std::string(161, 'a'), 400, malformed},
        {"username:" + std::string(160, 'a'), 404, open_error("ACTING_USER_NOT_FOUND", "未在本组织找到对应的员工账号")},
        {"username:stranger", 404, open_error("ACTING_USER_NOT_FOUND", "未在本组织找到对应的员工账号")},
        {"username:removed", 404, open_error("ACTING_USER_NOT_FOUND", "未在本组织找到对应的员工账号")},
        {"username:resting", 403, open_error("ACTING_USER_DISABLED", "目标员工账号已停用或组织已停用登录")},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        auto r = call("GET", kMeta, bearer(key, {{"X-Acting-User", " " + c.header + " "}}));
        EXPECT_EQ(r.status, c.status) << c.header;
        EXPECT_EQ(r.body, c.body) << c.header;
        Json rows = log_rows(key, ++n);
        ASSERT_EQ(rows.size(), n);
        EXPECT_EQ(rows.back()["actor_ext_id"], c.header) << "the trimmed header is logged";
    }
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character after the last hit, so overlapping hits count too: "aa"
    // occurs twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(OpenMeta, AFailedLogWriteLeavesTheAnswerAndOneErrorLinePerCall) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org);
    ApiKey off = insert_key(org, {.enabled = false});
    ASSERT_EQ(call("GET", kMeta, bearer(key)).status, 200);
    // The rows are not needed, only the order: the row of the first call has to be written before
    // the constraint below starts to refuse this organisation's rows.
    log_rows(key, 1);
    // The closing bracket after the id keeps key 12 from matching a line about key 123.
    const std::string ok_line = "[open-api] log write failed for key Some(" + std::to_string(key.id) + "), status 200 OK\n";
    const std::string refused_line =
        "[open-api] log write failed for key Some(" + std::to_string(off.id) + "), status 403 Forbidden\n";

    // The organisation's rows can no longer be written.
    const std::string check = "no_log_rows_" + std::to_string(org.num);
    // NOT VALID makes PostgreSQL skip the rows already present, one of which would break the
    // constraint, while new rows are still checked. Only this organisation's number is refused, so
    // others can go on logging.
    exec("ALTER TABLE ruvodev_native.api_key_logs ADD CONSTRAINT " + check + " CHECK (org_num <> " +
         std::to_string(org.num) + ") NOT VALID");
    auto answer = call("GET", kMeta, bearer(key));
    auto refused = call("GET", kMeta, bearer(off));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Only the line of the successful call is waited for, at most 10 seconds; a refusal is logged
    // before its answer, so its line is due by now.
    while (occurrences(server().stderr_text(), ok_line) < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Time for a second row or line that should not come.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Dropped ahead of the checks, and with no ASSERT since it was added, because a fatal failure
    // would return and leave the constraint on the table.
    exec("ALTER TABLE ruvodev_native.api_key_logs DROP CONSTRAINT " + check);

    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.json()["key_prefix"], key.text.substr(0, 16));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, open_error("API_KEY_DISABLED", "该 API Key 已被停用"));
    std::string err = server().stderr_text();
    EXPECT_EQ(occurrences(err, ok_line), 1u) << err;
    EXPECT_EQ(occurrences(err, refused_line), 1u) << err;
    EXPECT_EQ(log_count(key), 1) << "only the call before";
    EXPECT_EQ(counters(key), "1|0||true") << "the counters move with the row or not at all";
}

}  // namespace
}  // namespace tessaro::testing
