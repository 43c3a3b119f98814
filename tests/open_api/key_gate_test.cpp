// The key gate in front of the routes: console routes called with a key (route map, scopes, acting
// employee, shared reads, read-only writes, large bodies), the failed answers it logs, and the open
// and legacy calls it logs when their route wrote no row. Most cases run the gate with the system's
// layer order in front of routes of their own on the project's HTTP server and the test database;
// the last ones go through the real server.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "core/auth/guards.hpp"
#include "core/auth/identity.hpp"
#include "core/auth/large_body_guard.hpp"
#include "core/http/readers.hpp"
#include "core/routes.hpp"
#include "gateway_fixture.hpp"
#include "open_api/key_check.hpp"
#include "open_api/key_gate.hpp"
#include "open_api/meta.hpp"
#include "open_api/open_routes.hpp"
#include "support/inprocess_server.hpp"

namespace tessaro::testing {
namespace {

// Who the route ran as, and whether the gate marked the request.
Result<http::Response> echo_identity(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    return json_response(Json{{"user_id", who.user_id},
                              {"api_key", req.ext.get<auth::ApiKeyAuthenticated>() != nullptr},
                              {"x_real_ip", std::string(req.headers.get("x-real-ip"))},
                              {"rules", who.rules}});
}

Result<http::Response> answer_with(std::uint16_t status, std::string body) {
    return http::json_text_response(status, std::move(body));
}

std::string big_failure_body() {
    return Json{{"code", "HUGE"}, {"error", std::string(40000, 'x')}, {"ok", false}}.dump();
}

http::Application gate_harness(const db::DbPool& pool) {
    Routes routes(pool);
    routes.get("/api/ta/echo", echo_identity);
    routes.post("/api/ta/echo", echo_identity);
    routes.get("/api/users/not-found", [](http::Request&, const db::DbPool&) { return answer_with(404, R"({"error":"没有这个员工"})"); });
    routes.get("/api/users/coded", [](http::Request&, const db::DbPool&) {
        return answer_with(409, R"({"code":"MY_CODE","error":"冲突了"})");
    });
    routes.get("/api/users/odd", [](http::Request&, const db::DbPool&) { return answer_with(599, R"({"code":""})"); });
    routes.get("/api/users/huge", [](http::Request&, const db::DbPool&) { return answer_with(400, big_failure_body()); });
    routes.post(
        "/api/users/upload",
        [](http::Request& req, const db::DbPool& pool) -> Result<http::Response> {
            TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
            return json_response(Json{{"bytes", req.body.size()}, {"user_id", who.user_id}});
        },
        MiB);
    // An open route that checks its key and logs its call itself, and two that do neither.
    open_api::OpenRoutes open(routes);
    open.add(http::Method::Get, "/api/open/v1/meta", {"meta"}, open_api::get_open_api_meta_body);
    routes.get("/api/open/v1/faces/{user_ref}/photo", [](http::Request&, const db::DbPool&) { return answer_with(200, "{}"); });
    routes.post("/apikey.php/uploadMaterialFile", [](http::Request&, const db::DbPool&) { return answer_with(404, "{}"); });

    std::vector<http::Layer> layers{
        open_api::open_api_layer(pool),
        http::head_only(auth::action_header_layer()),
        http::head_only(auth::readonly_guard_layer(pool)),
        http::head_only(auth::large_body_guard_layer(pool)),
    };
    return http::Application(routes.take(), std::move(layers));
}

class KeyGate : public GatewayTest {
protected:
    static void SetUpTestSuite() { harness_ = std::make_unique<InProcessServer>(gate_harness(pool())); }
    static void TearDownTestSuite() { harness_.reset(); }

    static HttpResult local(std::string_view method, std::string_view path, const HeaderList& headers = {},
                            std::string_view body = {}) {
        return harness_->client().request(method, path, headers, body);
    }

    static inline std::unique_ptr<InProcessServer> harness_;
};

TEST_F(KeyGate, AKeyCallRunsUnderTheKeysActorMarkedAsAKeyCall) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org, {.scopes = {"attendance:read", "attendance:write"}});
    auto r = local("GET", "/api/ta/echo", bearer(key));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["user_id"], org.admin_id);
    EXPECT_EQ(r.json()["api_key"], true);
    EXPECT_EQ(r.json()["x_real_ip"], "127.0.0.1");
    // A write needs no action header when it comes with a key.
    r = local("POST", "/api/ta/echo", bearer(key));
    ASSERT_EQ(r.status, 200) << r.body;
    Json rows = log_rows(key, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["action"], "mgmt.ta.read");
    EXPECT_EQ(rows[0]["error_code"], "");
    EXPECT_EQ(rows[0]["client_ip"], "127.0.0.1");
    EXPECT_EQ(rows[1]["action"], "mgmt.ta.write");
    EXPECT_EQ(rows[1]["method"], "POST");
    EXPECT_EQ(rows[1]["path"], "/api/ta/echo");
    // A proxy's header is kept as the client sent it.
    r = local("GET", "/api/ta/echo", bearer(key, {{"x-real-ip", "10.1.1.1"}}));
    EXPECT_EQ(r.json()["x_real_ip"], "10.1.1.1");
    EXPECT_EQ(log_rows(key, 3)[2]["client_ip"], "10.1.1.1");
}

TEST_F(KeyGate, RefusesKeysRoutesAndScopesBeforeTheRouteRuns) {
    GatewayOrg org = make_org();
    struct Case {
        const char* what;
        KeySpec spec;
        std::string method, path;
        int status;
        std::string body;
        std::string action;
    };
    const std::string not_allowed =
        "该管理接口未对 API Key 开放（密钥管理、登录改密、版本与大模型配置仅限控制台操作）";
    const Case cases[] = {
        {"disabled", {.scopes = {"attendance:read"}, .enabled = false}, "GET", "/api/ta/echo", 403,
         open_error("API_KEY_DISABLED", "该 API Key 已被停用"), "mgmt.auth"},
        {"expired", {.scopes = {"attendance:read"}, .expires_at = "now() - interval '1 hour'"}, "GET", "/api/ta/echo", 403,
         open_error("API_KEY_EXPIRED", "该 API Key 已过期"), "mgmt.auth"},
        {"closed route", {.scopes = {"attendance:read"}}, "GET", "/api/integrations/api-keys", 403,
         open_error("ROUTE_NOT_ALLOWED", not_allowed), "mgmt.blocked"},
        {"options", {.scopes = {"attendance:read"}}, "OPTIONS", "/api/ta/echo", 403,
         open_error("ROUTE_NOT_ALLOWED", not_allowed), "mgmt.blocked"},
        {"missing scope", {.scopes = {"org:read"}}, "GET", "/api/ta/echo", 403,
         open_error("INSUFFICIENT_SCOPE", "当前 API Key 缺少所需权限：attendance:read"), "mgmt.ta.read"},
        {"read scope on a write", {.scopes = {"attendance:read"}}, "POST", "/api/ta/echo", 403,
         open_error("INSUFFICIENT_SCOPE", "当前 API Key 缺少所需权限：attendance:write"), "mgmt.ta.write"},
        {"settings read without the scope", {.scopes = {"org:read"}}, "GET", "/api/settings/branding", 403,
         open_error("INSUFFICIENT_SCOPE", "当前 API Key 缺少所需权限：spaces:read"), "mgmt.settings.read"},
        {"actor unusable", {.scopes = {"attendance:read"}, .actor = 999999}, "GET", "/api/ta/echo", 403,
         open_error("ORG_OR_ACTOR_DISABLED", "API Key 绑定的组织或代理账号已停用"), "mgmt.ta.read"},
    };
    for (const auto& c : cases) {
        ApiKey key = insert_key(org, c.spec);
        auto r = local(c.method, c.path, bearer(key));
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.body, c.body) << c.what;
        Json rows = log_rows(key, 1);
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(rows[0]["action"], c.action) << c.what;
        EXPECT_EQ(rows[0]["status_code"], c.status) << c.what;
    }
}

TEST_F(KeyGate, ASettingsReadPassesWithTheSettingsWriteScope) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org, {.scopes = {"settings:write"}});
    auto r = local("GET", "/api/settings/branding", bearer(key));
    EXPECT_EQ(r.status, 404) << "past the gate, the harness has no such route";
    Json row = log_rows(key, 1)[0];
    EXPECT_EQ(row["action"], "mgmt.settings.read");
    EXPECT_EQ(row["error_code"], "NOT_FOUND");
}

TEST_F(KeyGate, SharedReadsRunUnderAnAdministratorActorOnlyForReads) {
    GatewayOrg org = make_org();
    std::int32_t worker = employee(org, "worker");
    std::int32_t lead = employee(org, "lead");
    ApiKey admin_key = insert_key(org, {.scopes = {"attendance:read", "attendance:write"}});
    ApiKey lead_key = insert_key(org, {.scopes = {"attendance:read"}, .actor = lead});
    HeaderList as_worker{{"X-Acting-User", "username:worker"}};
    EXPECT_EQ(local("GET", "/api/ta/echo", bearer(admin_key, as_worker)).json()["user_id"], org.admin_id);
    EXPECT_EQ(local("POST", "/api/ta/echo", bearer(admin_key, as_worker)).json()["user_id"], worker);
    EXPECT_EQ(local("GET", "/api/ta/echo", bearer(lead_key, as_worker)).json()["user_id"], worker);
    Json rows = log_rows(admin_key, 2);
    EXPECT_EQ(rows[0]["actor_ext_id"], "username:worker") << "the row names the acting employee";
}

TEST_F(KeyGate, AReadOnlyActingEmployeeMayReadButNotWrite) {
    GatewayOrg org = make_org();
    employee(org, "auditor", 1, /*readonly=*/true);
    ApiKey key = insert_key(org, {.scopes = {"attendance:read", "attendance:write"}});
    HeaderList as_auditor{{"X-Acting-User", "username:auditor"}};
    auto r = local("GET", "/api/ta/echo", bearer(key, as_auditor));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["user_id"], org.admin_id) << "a shared read, served under the administrator actor";
    r = local("POST", "/api/ta/echo", bearer(key, as_auditor));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, open_error("READONLY_ACTOR", "只读审计角色不可通过开放接口执行写操作"));
    // The served read's row comes from the background writer and may land after the refusal's, so
    // each row is found by its answer rather than by its place.
    auto row_with_status = [&](std::size_t rows_expected, int status) {
        Json rows = log_rows(key, rows_expected);
        EXPECT_EQ(rows.size(), rows_expected);
        for (const Json& row : rows)
            if (row["status_code"] == status) return row;
        ADD_FAILURE() << "no call-log row answered " << status << ": " << rows;
        return Json::object();
    };
    Json refused = row_with_status(2, 403);
    EXPECT_EQ(refused["actor_ext_id"], "username:auditor");
    EXPECT_EQ(refused["error_code"], "READONLY_ACTOR");
    // A refused acting reference is logged with the header as sent, trimmed.
    r = local("GET", "/api/ta/echo", bearer(key, {{"X-Acting-User", " username:nobody "}}));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(row_with_status(3, 404)["actor_ext_id"], "username:nobody");
}

TEST_F(KeyGate, AWriteWithAKeyIsJudgedByTheRolesThatAreNotReadOnly) {
    GatewayOrg org = make_org();
    std::int32_t clerk = employee(org, "clerk");  // its own role holds rule 30
    std::int32_t audit_role = insert_role(db(), {.org_num = org.num, .title = "审计", .rules = "61", .scope = 1, .readonly = true});
    add_extra_role(db(), clerk, audit_role, org.num);
    ApiKey key = insert_key(org, {.scopes = {"attendance:read", "attendance:write"}, .actor = clerk});
    EXPECT_EQ(local("GET", "/api/ta/echo", bearer(key)).json()["rules"], (Json{30, 61}));
    EXPECT_EQ(local("POST", "/api/ta/echo", bearer(key)).json()["rules"], (Json{30}));
}

TEST_F(KeyGate, LogsTheCodeAndMessageOfAFailedAnswerAndSendsItUnchanged) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org, {.scopes = {"org:read"}});
    struct Case {
        std::string path;
        int status;
        std::string code, message;
    };
    const Case cases[] = {
        {"/api/users/not-found", 404, "NOT_FOUND", "没有这个员工"},
        {"/api/users/coded", 409, "MY_CODE", "冲突了"},
        {"/api/users/odd", 599, "HTTP_ERROR", ""},
        {"/api/users/nothing-here", 404, "NOT_FOUND", ""},
        // Over 32 KiB: the log reads only the first 32 KiB (not JSON by itself), the client gets all.
        {"/api/users/huge", 400, "BAD_REQUEST", ""},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        auto r = local("GET", c.path, bearer(key));
        EXPECT_EQ(r.status, c.status) << c.path;
        if (c.path == "/api/users/huge") {
            EXPECT_EQ(r.body, big_failure_body());
            EXPECT_EQ(r.header("content-length"), std::to_string(big_failure_body().size()));
        }
        Json row = log_rows(key, ++n).back();
        EXPECT_EQ(row["error_code"], c.code) << c.path;
        EXPECT_EQ(row["error_message"], c.message) << c.path;
        EXPECT_FALSE(row["ok"]);
    }
    EXPECT_EQ(counters(key).substr(0, 4), "5|5|");
}

TEST_F(KeyGate, ALargeBodyWithAKeyIsReadOnceTheKeyIsAcceptedAndLoggedOnce) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org, {.scopes = {"org:write"}});
    std::string body(200000, 'a');
    auto r = local("POST", "/api/users/upload", bearer(key, {{"Content-Type", "application/octet-stream"}}), body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"bytes", 200000}, {"user_id", org.admin_id}}));
    ApiKey refused = insert_key(org, {.scopes = {"org:write"}, .enabled = false});
    r = local("POST", "/api/users/upload", bearer(refused, {{"Content-Type", "application/octet-stream"}}), body);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["code"], "API_KEY_DISABLED");
    // Give a stray second row time to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(log_rows(key, 1).size(), 1u);
    EXPECT_EQ(log_rows(refused, 1).size(), 1u);
}

TEST_F(KeyGate, CallsWithoutAKeyAndConsoleSessionsPassUntouched) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org, {.scopes = {"attendance:read"}});
    // A Bearer session token lacks the key prefix: the session rules apply.
    auto r = local("GET", "/api/ta/echo", {{"Authorization", "Bearer " + org.admin_token}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["user_id"], org.admin_id);
    EXPECT_EQ(r.json()["api_key"], false);
    EXPECT_EQ(r.json()["x_real_ip"], "127.0.0.1");
    r = local("GET", "/api/ta/echo", {{"Cookie", "ruvodev_session=" + org.admin_token}});
    EXPECT_EQ(r.json()["x_real_ip"], "") << "no key candidate, no stamped address";
    // A blank key header is no key; the route's own refusal answers.
    r = local("GET", "/api/ta/echo", {{"x-api-key", "  "}});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, R"({"error":"请重新登录"})");
    // With a key header, the Bearer value is the key even when it is a session token.
    r = local("GET", "/api/ta/echo", {{"Authorization", "Bearer " + org.admin_token}, {"x-api-key", key.text}});
    EXPECT_EQ(r.body, open_error("API_KEY_INVALID", "API Key 无效或已吊销"));
    r = local("GET", "/api/ta/echo", {{"x-api-key", "not-a-key"}});
    EXPECT_EQ(r.body, open_error("API_KEY_INVALID", "API Key 无效或已吊销"));
    EXPECT_EQ(log_count(key), 0);
}

TEST_F(KeyGate, AFailedKeyLookupAnswersWithoutALogRow) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org, {.scopes = {"attendance:read"}});
    exec("ALTER TABLE ruvodev_native.api_keys RENAME TO api_keys_away");
    auto r = local("GET", "/api/ta/echo", bearer(key));
    exec("ALTER TABLE ruvodev_native.api_keys_away RENAME TO api_keys");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, open_error("DB_ERROR", "鉴权服务暂不可用"));
    EXPECT_EQ(log_count(key), 0);
}

TEST_F(KeyGate, OpenAndLegacyCallsLeaveOneRowWhetherOrNotTheirRouteLogged) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org);
    ASSERT_EQ(local("GET", "/api/open/v1/meta", bearer(key)).status, 200);
    ASSERT_EQ(local("GET", "/api/open/v1/faces/ext:1/photo", bearer(key)).status, 200);
    ASSERT_EQ(local("POST", "/apikey.php/uploadMaterialFile", bearer(key)).status, 404);
    ASSERT_EQ(local("GET", "/api/open/v1/unknown", bearer(key)).status, 404);
    Json rows = log_rows(key, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rows = log_rows(key, 4);
    ASSERT_EQ(rows.size(), 4u);
    std::set<std::string> seen;
    for (const auto& row : rows)
        seen.insert(row["action"].get<std::string>() + " " + std::to_string(row["status_code"].get<int>()) + " " +
                    row["error_code"].get<std::string>());
    EXPECT_EQ(seen, (std::set<std::string>{"meta 200 ", "faces.photo 200 ", "legacy.upload_material 404 Not Found",
                                           "open_api.request 404 Not Found"}));
    // A key that matches no row, and no key at all, leave nothing.
    EXPECT_EQ(local("GET", "/api/open/v1/faces/1/photo", {{"x-api-key", new_key_text()}}).status, 200);
    EXPECT_EQ(local("GET", "/api/open/v1/faces/1/photo").status, 200);
    EXPECT_EQ(q("SELECT count(*) FROM ruvodev_native.api_key_logs WHERE org_num = " + std::to_string(org.num)), "4");
}

TEST_F(KeyGate, TheStandAloneCheckLogsOnlyItsKeyRefusals) {
    GatewayOrg org = make_org();
    std::int32_t off = employee(org, "off", 1, false, /*disable=*/0);
    auto check = [&](const ApiKey& key, std::optional<std::string_view> scope) {
        http::Headers h;
        h.add("x-api-key", key.text);
        return open_api::authenticate_open_api_request(pool(), h, "GET", "/api/open/v1/faces/1/photo", "faces.photo",
                                                        scope);
    };
    ApiKey good = insert_key(org, {.scopes = {"face:read"}});
    auto passed = check(good, "faces:read");
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->key_id, good.id);
    EXPECT_EQ(passed->actor.user_id, org.admin_id);
    EXPECT_EQ(log_count(good), 0) << "a passing check writes nothing";

    auto refused = check(good, "faces:write");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().body, open_error("INSUFFICIENT_SCOPE", "当前 API Key 缺少所需权限：faces:write"));
    EXPECT_EQ(log_rows(good, 1)[0]["action"], "faces.photo");

    ApiKey resting = insert_key(org, {.scopes = {"faces:read"}, .actor = off});
    refused = check(resting, "faces:read");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 403);
    EXPECT_EQ(refused.error().body, open_error("ORG_OR_ACTOR_DISABLED", "代理账号已停用"));
    EXPECT_EQ(log_count(resting), 0) << "the key gate writes that call's row";
}

// Through the real server and the system's own routes.
class KeyGateSystem : public GatewayTest {};

TEST_F(KeyGateSystem, ConsoleRoutesAnswerKeysWithinTheirScope) {
    GatewayOrg org = make_org();
    ApiKey alias = insert_key(org, {.scopes = {"users:read"}});
    auto r = call("GET", "/api/users/roles", bearer(alias));
    ASSERT_EQ(r.status, 200) << r.body;
    Json row = log_rows(alias, 1)[0];
    EXPECT_EQ(row["action"], "mgmt.org.read");
    EXPECT_EQ(row["error_code"], "");

    ApiKey attendance = insert_key(org, {.scopes = {"attendance:read"}});
    r = call("GET", "/api/users/roles", bearer(attendance));
    EXPECT_EQ(r.body, open_error("INSUFFICIENT_SCOPE", "当前 API Key 缺少所需权限：org:read"));

    const std::string not_allowed =
        "该管理接口未对 API Key 开放（密钥管理、登录改密、版本与大模型配置仅限控制台操作）";
    for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/api/integrations/api-keys"},
             {"POST", "/api/integrations/api-keys"},
             {"GET", "/api/session"},
             {"POST", "/api/session/password"},
             {"GET", "/api/integrations/open-api-doc"},
             {"GET", "/api/settings/public-origin"}}) {
        r = call(method, path, bearer(alias));
        EXPECT_EQ(r.status, 403) << method << " " << path;
        EXPECT_EQ(r.body, open_error("ROUTE_NOT_ALLOWED", not_allowed)) << method << " " << path;
    }
    Json rows = log_rows(alias, 7);
    ASSERT_EQ(rows.size(), 7u);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i]["action"], "mgmt.blocked");
}

}  // namespace
}  // namespace tessaro::testing
