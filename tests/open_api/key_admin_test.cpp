// The console's key administration through the real server: issuing with its checks, the reveal of
// the sealed copy, partial updates, deletion, and the key page with its log pages and usage summary.
#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "gateway_fixture.hpp"
#include "support/console.hpp"

namespace tessaro::testing {
namespace {

// Repeats whole strings, so a multi-byte character stays intact. Eighty copies of "名" are 80
// characters but 240 bytes in UTF-8, which lets the tests show that the name limit counts
// characters.
std::string repeated(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Each test makes its own organisation and the helpers filter by organisation or key id, so exact
// counts hold although the tests share one database and server.
class KeyAdmin : public GatewayTest {
protected:
    static HttpResult issue(const GatewayOrg& org, const Json& body) {
        return console(org, "POST", "/api/integrations/api-keys", body);
    }
    // Joins the organisation's audit entries as "action:resource_id" in id order, so a comparison
    // checks both which actions were recorded and their sequence. string_agg over no rows gives
    // NULL, which coalesce turns into an empty string.
    static std::string audit_rows(const GatewayOrg& org) {
        return q("SELECT coalesce(string_agg(action || ':' || resource_id, '; ' ORDER BY id), '') FROM "
                 "ruvodev_native.audit WHERE org = " + std::to_string(org.num));
    }
    // `columns` is pasted in as SQL and may be any expression giving one value. When several
    // columns are joined with ||, a single NULL makes the whole result NULL, so nullable ones need
    // coalesce or an IS NULL test.
    static std::string row_of(std::int64_t id, const std::string& columns) {
        return q("SELECT " + columns + " FROM ruvodev_native.api_keys WHERE id = " + std::to_string(id));
    }
};

TEST_F(KeyAdmin, IssuesAKeyThatWorksAndIsStoredOnlyAsDigestPrefixAndSealedCopy) {
    GatewayOrg org = make_org();
    // Three scopes go in and two come out: users:read is accepted but folds into org:read, and the
    // answer is no longer in the order sent. The blanks around the name are there to be trimmed.
    auto r = issue(org, {{"name", "  门禁系统 "}, {"scopes", {"sync:write", "org:read", "users:read"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json answer = r.json();
    std::string text = answer["api_key"];
    // 56 characters are the 8 of the fixed prefix plus 48 more. The stored key_prefix takes the
    // first 16, so it shows 8 characters of the key's own part.
    EXPECT_EQ(text.size(), 56u);
    EXPECT_TRUE(text.starts_with("vorn_ak_"));
    EXPECT_EQ(answer["key_prefix"], text.substr(0, 16));
    EXPECT_EQ(answer["name"], "门禁系统");
    EXPECT_EQ(answer["platform"], "custom");
    EXPECT_EQ(answer["scopes"], (Json{"org:read", "sync:write"}));
    EXPECT_EQ(answer["expires_at"], "");
    std::int64_t id = answer["id"];
    // The digest covers the full text, prefix included, as lower-case hex. The fixture's
    // insert_key computes the same digest in SQL, which is why keys written straight into the
    // table also pass the key check.
    EXPECT_EQ(row_of(id, "key_hash"), sha256_hex(text));
    EXPECT_EQ(row_of(id, "actor_user_id || '|' || created_by || '|' || enabled || '|' || (expires_at IS NULL)"),
              std::to_string(org.admin_id) + "|" + std::to_string(org.admin_id) + "|true|true");
    EXPECT_TRUE(row_of(id, "secret_enc").starts_with("enc:v2:"));
    // position gives 0 when the text does not occur, so this shows that the sealed copy does not
    // carry the key in plain form.
    EXPECT_EQ(row_of(id, "position(" + sql_text(text) + " in secret_enc)"), "0");
    EXPECT_EQ(audit_rows(org), "integrations.api_key_create:" + std::to_string(id));

    // Using the new key on the open interface proves that the stored digest matches the text
    // handed out, and that the folded scopes are what the key check sees.
    auto meta = call("GET", "/api/open/v1/meta", {{"Authorization", "Bearer " + text}});
    ASSERT_EQ(meta.status, 200) << meta.body;
    EXPECT_EQ(meta.json()["scopes"], (Json{"org:read", "sync:write"}));
}

TEST_F(KeyAdmin, IssuingChecksEveryFieldBeforeStoringAnything) {
    GatewayOrg org = make_org();
    GatewayOrg other = make_org();
    // The `disable` argument reads backwards: 0 is a switched-off account and 1, the fixture's
    // default, an active one. The second account is active but marked deleted, so each is refused
    // for a single reason.
    std::int32_t disabled = employee(org, "off", 1, false, 0);
    std::int32_t deleted = employee(org, "gone", 1, false, 1, 1);
    std::int32_t foreign = employee(other, "foreign");
    Json base = {{"name", "应用"}, {"scopes", {"org:read"}}};
    // `extra` is laid over a valid body, so a refusal can be put down to that one field.
    struct Case {
        Json extra;
        std::string error;
    };
    const std::string unknown_scope =
        "包含不支持的 API Key 权限范围（支持 org/faces/attendance/presence/devices 读写、attendance:approve、reports:read、"
        "settings:write、sync:write）";
    // The numbers sit just outside the limits: 81 characters against 80, and 0 and 3651 days
    // against 1 to 3650. The line break stands inside the name, where trimming the ends cannot
    // remove it. The foreign account is active, and is refused because it belongs to another
    // organisation.
    const Case cases[] = {
        {{{"name", "   "}}, "请填写 1–80 字的应用名称"},
        {{{"name", repeated("名", 81)}}, "请填写 1–80 字的应用名称"},
        {{{"name", "a\nb"}}, "请填写 1–80 字的应用名称"},
        {{{"scopes", Json::array()}}, "请至少勾选 1 项 API Key 权限范围"},
        {{{"scopes", {"org:read", "meetings:read"}}}, unknown_scope},
        {{{"platform", "teams"}}, "不支持的接入平台类型"},
        {{{"platform", "DingTalk"}}, "不支持的接入平台类型"},
        {{{"actor_user_id", disabled}}, "指定的代理操作账号不存在或已停用"},
        {{{"actor_user_id", deleted}}, "指定的代理操作账号不存在或已停用"},
        {{{"actor_user_id", foreign}}, "指定的代理操作账号不存在或已停用"},
        {{{"expires_in_days", 0}}, "有效期须在 1 至 3650 天之间（留空表示长期有效）"},
        {{{"expires_in_days", -1}}, "有效期须在 1 至 3650 天之间（留空表示长期有效）"},
        {{{"expires_in_days", 3651}}, "有效期须在 1 至 3650 天之间（留空表示长期有效）"},
    };
    for (const auto& c : cases) {
        auto r = issue(org, merged(base, c.extra));
        EXPECT_EQ(r.status, 400) << c.extra.dump();
        EXPECT_EQ(r.body, Json({{"error", c.error}}).dump()) << c.extra.dump();
    }
    // A body without `scopes` fails while being read into its type, so it answers 422 with a
    // plain-text message, whereas a present but unacceptable value answers 400 with a JSON error.
    auto r = console(org, "POST", "/api/integrations/api-keys", Json{{"name", "x"}});
    EXPECT_EQ(r.status, 422);
    EXPECT_TRUE(r.body.starts_with("Failed to deserialize the JSON body into the target type")) << r.body;
    // Built with call() because console() has no parameter for further headers, and the content
    // type is the point here.
    r = call("POST", "/api/integrations/api-keys",
             {{"Cookie", "ruvodev_session=" + org.admin_token}, {"x-meeting-action", "1"}, {"Content-Type", "text/plain"}});
    EXPECT_EQ(r.status, 415);
    // The organisation is new, so a zero count and an empty audit list cover all the refused
    // requests above at once.
    EXPECT_EQ(q("SELECT count(*) FROM ruvodev_native.api_keys WHERE org_num = " + std::to_string(org.num)), "0");
    EXPECT_EQ(audit_rows(org), "");
}

TEST_F(KeyAdmin, IssuingAcceptsTheEdgesOfEachField) {
    GatewayOrg org = make_org();
    std::int32_t worker = employee(org, "worker");
    std::string eighty = repeated("名", 80);
    // With the tab and the space the name is 82 characters long, so it passes only if trimming
    // comes before the length check. The platform is trimmed too.
    auto r = issue(org, {{"name", "\t" + eighty + " "},
                         {"scopes", {"faces:read"}},
                         {"platform", " custom "},
                         {"actor_user_id", worker},
                         {"expires_in_days", 3650}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["name"], eighty);
    EXPECT_EQ(r.json()["platform"], "custom");
    std::string expires = r.json()["expires_at"];
    // Twenty characters ending in Z fit a UTC time to the second, such as 2030-01-02T03:04:05Z.
    EXPECT_EQ(expires.size(), 20u);
    EXPECT_EQ(expires.back(), 'Z');
    // Dividing the seconds by 86400 gives days, and rounding absorbs a small gap between the two
    // timestamps.
    EXPECT_EQ(row_of(r.json()["id"], "round(extract(epoch FROM expires_at - created_at) / 86400)"), "3650");
    EXPECT_EQ(row_of(r.json()["id"], "actor_user_id"), std::to_string(worker));
    // When issuing, an explicit null counts as a field left out: the platform falls back to
    // custom. The next request reuses this name within the same organisation.
    r = issue(org, {{"name", "应用"}, {"scopes", {"org:read"}}, {"platform", nullptr}, {"expires_in_days", nullptr}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["platform"], "custom");
    r = issue(org, {{"name", "应用"}, {"scopes", {"org:read"}}, {"platform", "open_webhook"}});
    ASSERT_EQ(r.status, 200) << "names are not unique";
    EXPECT_EQ(r.json()["platform"], "open_webhook");
}

TEST_F(KeyAdmin, OnlyAdministratorsWithTheSettingsPermissionManageKeys) {
    GatewayOrg org = make_org();
    // Level 2 equals the administrator's, but employee() gives the role rule 30 alone, so the 403
    // answers come from the missing permission and not from the level.
    std::int32_t worker = employee(org, "worker", 2);
    std::string token = insert_session(db(), worker);  // level 2 without rule 33
    HeaderList h{{"Cookie", "ruvodev_session=" + token}, {"x-meeting-action", "1"}};
    // Key 1 is not created here. The answer is 403 and not "does not exist", so the permission is
    // decided before the key is looked up.
    for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/api/integrations/api-keys"},
             {"GET", "/api/integrations/open-api-doc"},
             {"DELETE", "/api/integrations/api-keys/1"},
             {"POST", "/api/integrations/api-keys/1/reveal"}}) {
        auto r = call(method, path, h);
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_EQ(r.body, R"({"error":"当前账号没有此权限"})") << path;
    }
    // Without a session cookie the answer is 401; 403 is for a caller who is known but not
    // entitled.
    auto r = call("GET", "/api/integrations/api-keys");
    EXPECT_EQ(r.status, 401);
}

TEST_F(KeyAdmin, RevealsTheSameTextOnlyWhenTheSealedCopyOpensToThisKey) {
    GatewayOrg org = make_org();
    GatewayOrg other = make_org();
    auto issued = issue(org, {{"name", "应用"}, {"scopes", {"org:read"}}}).json();
    std::int64_t id = issued["id"];
    std::string path = "/api/integrations/api-keys/" + std::to_string(id) + "/reveal";
    auto r = console(org, "POST", path);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"api_key", issued["api_key"]}}));
    EXPECT_EQ(r.header("cache-control"), "no-store");
    // Handing out the text again leaves its own audit row. This is compared before the further
    // reveal attempts below.
    EXPECT_EQ(audit_rows(org), "integrations.api_key_create:" + std::to_string(id) + "; integrations.api_key_reveal:" +
                                   std::to_string(id));

    // A key of another organisation gets the same answer as one that does not exist, so the reply
    // does not disclose that the id is in use.
    EXPECT_EQ(console(other, "POST", path).body, R"({"error":"API Key 不存在"})");
    EXPECT_EQ(console(org, "POST", "/api/integrations/api-keys/abc/reveal").status, 400);

    // Another key's sealed copy, a malformed one, none at all.
    auto second = issue(org, {{"name", "另一个"}, {"scopes", {"org:read"}}}).json();
    std::string id_text = std::to_string(id);
    // The copied value is well formed but belongs to the second key. Revealing it would hand out
    // the wrong key's text, so the answer is the same as for a copy that cannot be opened.
    exec("UPDATE ruvodev_native.api_keys SET secret_enc = (SELECT secret_enc FROM ruvodev_native.api_keys WHERE id = " +
         std::to_string(second["id"].get<std::int64_t>()) + ") WHERE id = " + id_text);
    EXPECT_EQ(console(org, "POST", path).body, R"({"error":"无法解密，请检查服务端加密配置"})");
    exec("UPDATE ruvodev_native.api_keys SET secret_enc = 'enc:v2:00:zz' WHERE id = " + id_text);
    EXPECT_EQ(console(org, "POST", path).status, 409);
    EXPECT_EQ(console(org, "POST", path).body, R"({"error":"无法解密，请检查服务端加密配置"})");
    exec("UPDATE ruvodev_native.api_keys SET secret_enc = '' WHERE id = " + id_text);
    EXPECT_EQ(console(org, "POST", path).body, R"({"error":"旧密钥未保存原文，请新建密钥并更新接入端"})");
}

TEST_F(KeyAdmin, UpdatesChangeOnlyTheFieldsGiven) {
    GatewayOrg org = make_org();
    auto issued = issue(org, {{"name", "应用"}, {"scopes", {"org:read"}}, {"expires_in_days", 5}}).json();
    std::int64_t id = issued["id"];
    std::string text = issued["api_key"], path = "/api/integrations/api-keys/" + std::to_string(id);
    // Reads the row afresh at each call. coalesce covers just the expiry, since a NULL there would
    // blank the whole string; rounding turns the slightly less than 5 days left into 5.
    auto state = [&] {
        return row_of(id, "name || '|' || enabled || '|' || array_to_string(scopes, ',') || '|' || platform || '|' || "
                          "coalesce(round(extract(epoch FROM expires_at - now()) / 86400)::text, 'never')");
    };
    EXPECT_EQ(state(), "应用|true|org:read|custom|5");

    // The steps run in order on one key, so `after` carries over what earlier steps changed.
    // Moving or adding a step means adjusting those that follow.
    struct Step {
        std::string method;
        Json body;
        int status;
        std::string answer;  // "" for {"id","ok"}
        std::string after;
    };
    // A null leaves its field as it was, so with expires_in_days it keeps the 5 days; 0 is what
    // removes the expiry. PUT is as partial as PATCH. face:read is stored as faces:read, and
    // refused steps repeat the previous state.
    const Step steps[] = {
        {"PUT", Json::object(), 200, "", "应用|true|org:read|custom|5"},
        {"PATCH", {{"name", " 新名字 "}, {"expires_in_days", nullptr}}, 200, "", "新名字|true|org:read|custom|5"},
        {"PUT", {{"expires_in_days", 0}}, 200, "", "新名字|true|org:read|custom|never"},
        {"PUT", {{"expires_in_days", 30}, {"scopes", {"face:read", "org:read"}}, {"platform", "wecom"}}, 200, "",
         "新名字|true|faces:read,org:read|wecom|30"},
        {"PUT", {{"expires_in_days", -1}}, 400, R"({"error":"有效期须为 0（长期有效）或 1 至 3650 天"})",
         "新名字|true|faces:read,org:read|wecom|30"},
        {"PUT", {{"expires_in_days", 3651}}, 400, R"({"error":"有效期须为 0（长期有效）或 1 至 3650 天"})",
         "新名字|true|faces:read,org:read|wecom|30"},
        {"PATCH", {{"name", "   "}}, 400, R"({"error":"应用名称须为 1–80 字"})", "新名字|true|faces:read,org:read|wecom|30"},
        {"PUT", {{"name", nullptr}, {"enabled", false}}, 200, "", "新名字|false|faces:read,org:read|wecom|30"},
        {"PUT", {{"scopes", Json::array()}}, 400, R"({"error":"请至少勾选 1 项 API Key 权限范围"})",
         "新名字|false|faces:read,org:read|wecom|30"},
        {"PUT", {{"platform", "zoom"}}, 400, R"({"error":"不支持的接入平台类型"})", "新名字|false|faces:read,org:read|wecom|30"},
        {"PUT", {{"actor_user_id", 999999}}, 400, R"({"error":"指定的代理操作账号不存在或已停用"})",
         "新名字|false|faces:read,org:read|wecom|30"},
    };
    for (const auto& s : steps) {
        auto r = console(org, s.method, path, s.body);
        EXPECT_EQ(r.status, s.status) << s.body.dump();
        // nlohmann's default object sorts its keys, so dump() gives "id" before "ok" and the
        // bodies can be compared as exact text.
        EXPECT_EQ(r.body, s.answer.empty() ? Json({{"id", id}, {"ok", true}}).dump() : s.answer) << s.body.dump();
        EXPECT_EQ(state(), s.after) << s.body.dump();
    }
    // A disabled key is refused by the key check, and admitted again once enabled.
    EXPECT_EQ(call("GET", "/api/open/v1/meta", {{"x-api-key", text}}).json()["code"], "API_KEY_DISABLED");
    // The steps left the key disabled. This is the sixth accepted update, after five steps with
    // status 200; the six refused ones add no audit row, hence the 6 below.
    ASSERT_EQ(console(org, "PATCH", path, Json{{"enabled", true}}).status, 200);
    EXPECT_EQ(call("GET", "/api/open/v1/meta", {{"x-api-key", text}}).status, 200);
    // Every successful update, an empty one included, has its audit row.
    EXPECT_EQ(q("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'integrations.api_key_update' AND org = " +
                std::to_string(org.num)),
              "6");
    GatewayOrg other = make_org();
    // An empty body is valid for the owner, as the first step showed, so this refusal comes from
    // the organisation alone.
    EXPECT_EQ(console(other, "PUT", path, Json::object()).body, R"({"error":"API Key 不存在"})");
    EXPECT_TRUE(console(org, "PUT", "/api/integrations/api-keys/x", Json::object()).body.starts_with("Invalid URL: "));
}

TEST_F(KeyAdmin, DeletingAKeyKeepsItsLogRowsWithoutTheirKey) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org);
    ASSERT_EQ(call("GET", "/api/open/v1/meta", bearer(key)).status, 200);
    // Waits for the background writer. Deleting sooner could run ahead of the log row, and
    // log_rows cannot find it afterwards because it searches by key id.
    ASSERT_EQ(log_rows(key, 1).size(), 1u);
    std::string path = "/api/integrations/api-keys/" + std::to_string(key.id);
    auto r = console(org, "DELETE", path);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, Json({{"deleted", true}, {"id", key.id}}).dump());
    EXPECT_EQ(console(org, "DELETE", path).body, R"({"error":"API Key 不存在"})");
    // count(*) counts rows while count(key_id) skips NULLs, so "1|0" means that the row survived
    // with its key reference cleared. The search goes by organisation for the same reason.
    EXPECT_EQ(q("SELECT count(*) || '|' || count(key_id) FROM ruvodev_native.api_key_logs WHERE org_num = " +
                std::to_string(org.num)),
              "1|0");
    EXPECT_EQ(call("GET", "/api/open/v1/meta", bearer(key)).json()["code"], "API_KEY_INVALID");
    // A single entry: the key was inserted by SQL and so has no create row, and the repeated
    // deletion recorded nothing.
    EXPECT_EQ(audit_rows(org), "integrations.api_key_delete:" + std::to_string(key.id));
}

TEST_F(KeyAdmin, TheKeyPageListsKeysLogPagesUsageAndActors) {
    GatewayOrg org = make_org();
    auto r = console(org, "GET", "/api/integrations/api-keys");
    ASSERT_EQ(r.status, 200) << r.body;
    Json page = r.json();
    EXPECT_EQ(page["keys"], Json::array());
    EXPECT_EQ(page["logs"], Json::array());
    EXPECT_EQ(page["has_more"], false);
    EXPECT_EQ(page["summary"], (Json{{"errors_24h", 0}, {"total_24h", 0}}));
    EXPECT_EQ(page["available_scopes"],
              (Json{"attendance:read", "attendance:write", "attendance:approve", "presence:read", "presence:write",
                    "faces:read", "faces:write", "devices:read", "devices:write", "org:read", "org:write",
                    "reports:read", "settings:write", "sync:write"}));
    ASSERT_EQ(page["actor_options"].size(), 1u);
    EXPECT_EQ(page["actor_options"][0],
              (Json{{"id", org.admin_id}, {"name", "管理员"}, {"username", "admin" + std::to_string(org.num)},
                    {"role_name", "系统管理员"}, {"is_org_admin", true}}));

    // The worker is active when the key is given to them and is marked deleted afterwards, leaving
    // a key whose actor is gone.
    std::int32_t worker = employee(org, "worker");
    employee(org, "off", 1, false, 0);
    ApiKey first = insert_key(org, {.actor = worker});
    ApiKey second = insert_key(org, {.enabled = false});
    exec("UPDATE vorn_common.think_admin SET is_delete = 1 WHERE id = " + std::to_string(worker));
    // 61 calls of the first key, two of them failed; 2 refused calls of the second.
    std::string o = std::to_string(org.num), k1 = std::to_string(first.id), k2 = std::to_string(second.id);
    // n % 30 is 0 for n = 30 and n = 60, which gives the two failures among the 61 rows.
    exec("INSERT INTO ruvodev_native.api_key_logs (org_num, key_id, method, path, action, status_code, ok) "
         "SELECT " + o + ", " + k1 + ", 'GET', '/api/open/v1/meta', 'meta', CASE WHEN n % 30 = 0 THEN 404 ELSE 200 END, "
         "n % 30 <> 0 FROM generate_series(1, 61) n");
    // One of the two rows is two days old, outside the 24-hour summary but still part of the log
    // list. The summary is therefore 61 + 1 = 62 calls and 2 + 1 = 3 errors.
    exec("INSERT INTO ruvodev_native.api_key_logs (org_num, key_id, method, path, action, status_code, ok, created_at) "
         "VALUES (" + o + ", " + k2 + ", 'GET', '/x', 'meta', 403, false, now()), (" + o + ", " + k2 +
         ", 'GET', '/x', 'meta', 403, false, now() - interval '2 days')");

    page = console(org, "GET", "/api/integrations/api-keys").json();
    ASSERT_EQ(page["keys"].size(), 2u);
    EXPECT_EQ(page["keys"][0]["id"], second.id) << "newest first";
    EXPECT_EQ(page["keys"][1]["actor_name"], "worker的名字") << "a deleted actor keeps its name";
    // insert_key stores no sealed copy, so such a key works but its text cannot be revealed.
    EXPECT_EQ(page["keys"][1]["recoverable"], false);
    EXPECT_EQ(page["keys"][1]["expires_at"], "");
    EXPECT_EQ(page["keys"][1]["last_used_at"], "");
    EXPECT_EQ(page["keys"][1]["scopes"], (Json{"org:read"}));
    // 63 rows exist and a page holds 60.
    EXPECT_EQ(page["logs"].size(), 60u);
    EXPECT_EQ(page["has_more"], true);
    EXPECT_EQ(page["summary"], (Json{{"errors_24h", 3}, {"total_24h", 62}}));
    EXPECT_EQ(page["actor_options"].size(), 1u) << "deleted and disabled accounts are not offered";

    // The last row of the page serves as the cursor. before_id excludes that row itself, so the
    // next page has the remaining 63 - 60 = 3.
    std::int64_t smallest = page["logs"][59]["id"];
    Json next = console(org, "GET", "/api/integrations/api-keys?before_id=" + std::to_string(smallest)).json();
    EXPECT_EQ(next["logs"].size(), 3u);
    EXPECT_EQ(next["has_more"], false);
    Json failed = console(org, "GET", "/api/integrations/api-keys?errors_only=true&key_id=" + k1).json();
    EXPECT_EQ(failed["logs"].size(), 2u);
    EXPECT_EQ(failed["summary"]["total_24h"], 62) << "the summary ignores the filters";
    // One more than the newest id keeps every row in range, leaving the key filter to choose 61.
    // That is one over a page, the smallest case in which has_more must be true.
    Json exactly = console(org, "GET", "/api/integrations/api-keys?key_id=" + k1 + "&before_id=" +
                                           std::to_string(page["logs"][0]["id"].get<std::int64_t>() + 1))
                       .json();
    EXPECT_EQ(exactly["logs"].size(), 60u);
    EXPECT_EQ(exactly["has_more"], true);
    EXPECT_EQ(console(org, "GET", "/api/integrations/api-keys?key_id=x").status, 400);
}

TEST_F(KeyAdmin, TheGuideIsTheMarkdownFile) {
    GatewayOrg org = make_org();
    auto r = console(org, "GET", "/api/integrations/open-api-doc");
    ASSERT_EQ(r.status, 200) << r.body;
    Json doc = r.json();
    EXPECT_EQ(doc["filename"], "OPEN_API_AND_SYNC.md");
    std::string markdown = doc["markdown"];
    EXPECT_TRUE(markdown.starts_with("# VORN Time 砺衡考勤"));
    EXPECT_NE(markdown.find("Open API v1.5"), std::string::npos);
    // The file's CRLF line ends must come through the JSON answer unchanged.
    EXPECT_NE(markdown.find("\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tessaro::testing
