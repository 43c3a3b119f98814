// The action-header layer and the read-only guard in front of real routes, over loopback.
#include <gtest/gtest.h>

#include "core/auth/guards.hpp"
#include "core/auth/identity.hpp"
#include "core/auth/permissions.hpp"
#include "support/fixtures.hpp"
#include "support/inprocess_server.hpp"
#include "support/shared_db.hpp"

namespace tessaro::auth {
namespace {

using namespace tessaro::testing;

// Sends requests through two layers to one handler that asks for the settings permission, so that
// status and body show which of the three answered. The suite sets up one server and three
// sessions once for all its tests. A request first has to pass the action-header check and then
// the read-only guard; after that the handler judges the identity by the roles that count for this
// request.
class Guards : public DatabaseTest {
protected:
    static void SetUpTestSuite() {
        const db::DbPool& pool = DatabaseTest::pool();
        http::Router r;
        // Captures the pool by value, since the handler runs after this function has returned.
        // Success answers with the scope, failure with the error of the permission check.
        auto settings_write = [pool](http::Request& req) {
            auto id = require_settings_permission(req, pool);
            if (!id) return to_response(std::move(id).error());
            return json_response(Json{{"scope", id->scope}});
        };
        for (const char* path : {"/api/settings/x", "/api/session", "/api/invitations/abc/accept",
                                 "/api/integrations/webhooks/dingtalk/12345", "/api/open/v1/x", "/api/open/v1"})
            r.add(http::Method::Post, path, settings_write);
        r.add(http::Method::Get, "/api/settings/x", settings_write);
        r.add(http::Method::Delete, "/api/users", settings_write);
        server_ = new InProcessServer(http::Application(std::move(r), {action_header_layer(), readonly_guard_layer(pool)}));

        // The first two roles share rules and scope and differ in the read-only flag, so a
        // different answer to them comes from that flag. The plain role may write but has no
        // rules.
        int admin = insert_role(db(), {.org_num = 2, .rules = "33", .scope = 2});
        int ro_admin = insert_role(db(), {.org_num = 2, .title = "只读", .rules = "33", .scope = 2, .readonly = true});
        int plain = insert_role(db(), {.org_num = 2, .title = "成员", .rules = "", .scope = 0});
        admin_token_ = insert_session(db(), insert_account(db(), {.org_num = 2, .username = "a", .role_id = admin}));
        readonly_token_ = insert_session(db(), insert_account(db(), {.org_num = 2, .username = "r", .role_id = ro_admin}));
        // This account holds the read-only administrator role and the writable plain role
        // together, so its settings permission comes only from a role that may not write.
        int mixed = insert_account(db(), {.org_num = 2, .username = "m", .role_id = ro_admin});
        add_extra_role(db(), mixed, plain, 2);
        mixed_token_ = insert_session(db(), mixed);
    }
    static void TearDownTestSuite() { delete server_; }
    static HttpResult send(const char* method, const char* path, const std::string& token, bool action_header,
                           bool bearer = false) {
        // An empty token sends no credential at all; otherwise the same session token goes out as
        // a cookie or as a Bearer token.
        HeaderList h;
        if (!token.empty()) h.push_back(bearer ? std::pair<std::string, std::string>{"Authorization", "Bearer " + token}
                                               : std::pair<std::string, std::string>{"Cookie", "ruvodev_session=" + token});
        if (action_header) h.emplace_back("x-meeting-action", "1");
        return server_->client().request(method, path, h);
    }
    static inline InProcessServer* server_ = nullptr;
    static inline std::string admin_token_, readonly_token_, mixed_token_;
};

// The action-header layer and the permission check refuse with this same text, so the body alone
// does not tell which of them answered.
constexpr const char* kNoPermissionBody = R"({"error":"当前账号没有此权限"})";

TEST_F(Guards, WritesWithTheCookieNeedTheActionHeader) {
    auto refused = send("POST", "/api/settings/x", admin_token_, false);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, kNoPermissionBody);
    EXPECT_EQ(send("POST", "/api/settings/x", admin_token_, true).status, 200);
    // Reads never need it; the login post carries no token and needs it too.
    EXPECT_EQ(send("GET", "/api/settings/x", admin_token_, false).status, 200);
    // Without a session the handler would answer 401, so the 403 shows that the layer stopped the
    // request before the route.
    EXPECT_EQ(send("POST", "/api/session", "", false).status, 403);
    // A Bearer token alone is no browser credential.
    EXPECT_EQ(send("POST", "/api/settings/x", admin_token_, false, true).status, 200);
    // The value has to be exactly 1: both 11 and 1 1 contain it and are still refused.
    for (const char* value : {"true", "yes", "0", "11", "1 1"}) {
        auto r = server_->client().request("POST", "/api/settings/x",
                                           {{"Cookie", "ruvodev_session=" + admin_token_}, {"x-meeting-action", value}});
        EXPECT_EQ(r.status, 403) << value;
    }
}

TEST_F(Guards, ExemptPathsAreExact) {
    EXPECT_TRUE(action_header_exempt("/api/integrations/webhooks/dingtalk/12345"));
    // Near misses of the exempt paths: a trailing slash, letters for the number, eleven digits,
    // other capitals, another provider, and a prefix with nothing after it.
    for (const char* path : {"/api/integrations/webhooks/dingtalk/12345/", "/api/integrations/webhooks/dingtalk/abc",
                             "/api/integrations/webhooks/dingtalk/12345678901", "/api/integrations/webhooks/DingTalk/1",
                             "/api/integrations/webhooks/wechat/1", "/api/open/v1"})
        EXPECT_FALSE(action_header_exempt(path)) << path;
    EXPECT_TRUE(action_header_exempt("/apikey.php/"));
    EXPECT_TRUE(action_header_exempt("/api/lcd-screen/updates/7/report"));
    EXPECT_TRUE(readonly_guard_exempt("/api/invitations/t/accept"));
    EXPECT_FALSE(readonly_guard_exempt("/api/invitations/t"));
    EXPECT_EQ(send("POST", "/api/integrations/webhooks/dingtalk/12345", "", false).status, 401);  // reached the route
    EXPECT_EQ(send("POST", "/api/open/v1", admin_token_, false).status, 403);
}

TEST_F(Guards, ReadOnlyUsersMayReadButNotWrite) {
    // The action header is sent so that the first layer lets the request on and the refusal is the
    // guard's, as its own message confirms.
    auto refused = send("DELETE", "/api/users", readonly_token_, true);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"error":"只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作"})");
    EXPECT_EQ(send("GET", "/api/settings/x", readonly_token_, false).status, 200);
    // Exempt writes reach their route (which then judges the full identity).
    EXPECT_EQ(send("POST", "/api/session", readonly_token_, true).status, 200);
    EXPECT_EQ(send("POST", "/api/invitations/abc/accept", readonly_token_, true).status, 200);
}

TEST_F(Guards, WritesAreJudgedByTheWritableRoles) {
    // The read-only administrator role opens the page; the writable plain role cannot save it.
    EXPECT_EQ(send("GET", "/api/settings/x", mixed_token_, false).status, 200);
    // One writable role is enough to pass the guard, but the save is then judged by the plain role
    // alone. The refusal therefore has the general text, not the read-only one.
    auto save = send("POST", "/api/settings/x", mixed_token_, true);
    EXPECT_EQ(save.status, 403);
    EXPECT_EQ(save.body, kNoPermissionBody);
    // Without a session the guard steps aside and the route answers for itself.
    EXPECT_EQ(send("POST", "/api/settings/x", "", true).status, 401);
    EXPECT_EQ(send("POST", "/api/settings/x", std::string(64, 'a'), true).status, 401);
}

}  // namespace
}  // namespace tessaro::auth
