// Login and logout through the real server: the 8-hour session and its cookie, the Bearer fallback,
// the account search across organisations, the throttle, and the refusals with their exact texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "core/auth/password.hpp"
#include "core/auth/session_token.hpp"
#include "core/sha256.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"
#include "support/sign_in.hpp"

namespace tessaro {
namespace {

using namespace tessaro::testing;
using nlohmann::json;

// Signs in and out through the running server and follows each step into the tables for sessions,
// attempts and errors. The suite creates accounts in four organisations once, and all tests share
// them, so a test that counts something uses a name or address of its own. A login passes the
// input checks, the choice of organisation, the throttle and the password check, and only then
// gets a session and its cookie. The refusals at each stage are told apart by status and exact
// text, and by whether an attempt or a log row was written.
constexpr const char* kPassword = "correct-horse";

class Login : public DatabaseTest {
protected:
    static void SetUpTestSuite() {
        // Organisation 21 gets no lifecycle row, and its accounts can sign in all the same. 23 and
        // 24 are both closed, but only 23 gets an account, which separates the refusal after the
        // password check from the one at the entry.
        insert_org_lifecycle(db(), {.org_num = 22, .code = "beta", .login_enabled = true});
        insert_org_lifecycle(db(), {.org_num = 23, .code = "lonely-org", .login_enabled = false});
        insert_org_lifecycle(db(), {.org_num = 24, .code = "closed", .login_enabled = false});
        // Hashed once and shared by all the accounts made here.
        std::string hash = quick_hash(kPassword);
        for (int org : {21, 22, 23, 24}) roles_[org] = insert_role(db(), {.org_num = org, .rules = "1,31,33"});
        auto user = [&](int org, std::string name) {
            return insert_account(db(), {.org_num = org, .username = std::move(name), .role_id = roles_[org],
                                         .password_hash = hash});
        };
        zhang_ = user(21, "zhang");
        int li = user(21, "li");
        db().exec("UPDATE vorn_common.think_admin SET email = ' Li@Example.COM ' WHERE id = " + std::to_string(li));
        // The same name and password in 21 and 22 make this login ambiguous unless an organisation
        // is named.
        user(21, "twin");
        twin22_ = user(22, "twin");
        user(21, "throttled");
        user(23, "lonely");
        int synced = user(21, "synced");
        // Replaces the hash with a text that is not a bcrypt hash; a later test offers exactly
        // this text as the password and must be refused.
        db().exec("UPDATE vorn_common.think_admin SET password = '!sync:0123456789abcdef0123456789abcdef' WHERE id = " +
                  std::to_string(synced));
    }
    static HttpClient client() { return shared_server().client(); }
    // The count comes back as text and is meant for comparing before and after, not for
    // calculating.
    static std::string attempts_rows() { return db().scalar("SELECT count(*) FROM ruvodev_native.login_attempts"); }

    static inline std::map<int, int> roles_;
    static inline int zhang_ = 0, twin22_ = 0;
};

// The token is 64 hex digits and the lifetime is 8 × 3600 = 28800 seconds. regex_match needs the
// whole header to fit, so an added Secure would fail here.
const std::regex kSessionCookie("ruvodev_session=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=/; Max-Age=28800");
// Max-Age=0 makes the browser drop the cookie at once. The path has to be the one the cookie was
// set with.
constexpr const char* kClearingCookie = "ruvodev_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0";

TEST_F(Login, StartsAnEightHourSessionInTheCookie) {
    auto r = log_in(client(), {{"username", "zhang"}, {"password", kPassword}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_TRUE(std::regex_match(r.header("set-cookie"), kSessionCookie)) << r.header("set-cookie");
    std::string token = *session_cookie_token(r);
    // The sessions table is keyed by the SHA-256 of the token, so a test that looks for the row
    // has to hash the token first.
    std::string key = sha256_hex(token);
    // The lower bound leaves a minute for the time between the login and this query. The upper
    // bound is exact, because the clock only moves on after the session is made.
    EXPECT_EQ(db().scalar("SELECT until - now() BETWEEN interval '7 hours 59 minutes' AND interval '8 hours' "
                          "FROM ruvodev_native.sessions WHERE key = " + sql_text(key)),
              "t");
    // The count of 1 needs zhang not to have signed in before this point, so put new logins of
    // this account after it.
    EXPECT_EQ(db().scalar("SELECT loginnum::text || ':' || (last_login_time > 0)::text FROM vorn_common.think_admin "
                          "WHERE id = " + std::to_string(zhang_)),
              "1:true");

    // The cookie, else a Bearer header of the token, names the session.
    EXPECT_EQ(client().get("/api/session", with_cookie(token)).json()["id"], zhang_);
    EXPECT_EQ(client().get("/api/session", with_bearer(token)).json()["id"], zhang_);
    EXPECT_EQ(client().get("/api/session", {{"Authorization", "bearer " + token}}).status, 200);
    // Refused are the scheme in capitals, a token one digit short, an unknown cookie next to a
    // valid Bearer token, and no credentials. The third shows that a cookie with a value decides
    // alone and the header is not tried after it.
    for (HeaderList refused : {HeaderList{{"Authorization", "BEARER " + token}},
                               HeaderList{{"Authorization", "Bearer " + token.substr(1)}},
                               HeaderList{{"Cookie", "ruvodev_session=unknown"}, {"Authorization", "Bearer " + token}},
                               HeaderList{}}) {
        auto refusal = client().get("/api/session", refused);
        EXPECT_EQ(refusal.status, 401);
        EXPECT_EQ(refusal.body, R"({"error":"请重新登录"})");
    }
    // An empty cookie value counts as no cookie, so the Bearer token is used.
    EXPECT_EQ(client().get("/api/session", {{"Cookie", "ruvodev_session=; x=1"}, {"Authorization", "Bearer " + token}}).status,
              200);

    // A second login leaves the first session in place; an expired one is refused although its row remains.
    std::string second = log_in_token(client(), "zhang", kPassword);
    EXPECT_EQ(client().get("/api/session", with_cookie(token)).status, 200);
    // Moves the end into the past, so the test need not wait eight hours.
    db().exec("UPDATE ruvodev_native.sessions SET until = now() - interval '1 second' WHERE key = " + sql_text(key));
    EXPECT_EQ(client().get("/api/session", with_cookie(token)).status, 401);
    EXPECT_EQ(client().get("/api/session", with_cookie(second)).status, 200);
    // The next login sweeps the expired session.
    log_in_token(client(), "zhang", kPassword);
    // Until this login the expired row was still there, merely refused.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.sessions WHERE key = " + sql_text(key)), "0");
}

// Covers how the name and organisation given lead to one account, and which refusal follows when
// they do not.
TEST_F(Login, FindsTheOneUsableAccount) {
    struct Case {
        const char* story;
        json body;
        int status;
        std::string answer;  // the body when refused
    };
    // A wrong password, an unknown name and an account without a usable hash all get this same
    // answer.
    const std::string invalid = R"({"code":"INVALID_CREDENTIALS","error":"用户名或密码错误"})";
    const std::string disabled = R"({"code":"ORG_DISABLED","error":"该单位已停用登录，请联系组织管理员"})";
    // For an account in a closed organisation the password decides what is told: lonely gets 403
    // with the right one and 401 with a wrong one. Naming the closed organisation by its code
    // gives 403 although zhang has no account there. Null organisation fields count as not given,
    // and codes are trimmed and matched in any case.
    std::vector<Case> cases = {
        {"name with blanks around it", {{"username", "  zhang  "}, {"password", kPassword}}, 200, ""},
        {"name in capitals", {{"username", "ZHANG"}, {"password", kPassword}}, 200, ""},
        {"e-mail address", {{"username", "li@example.com"}, {"password", kPassword}}, 200, ""},
        {"one name in two organisations",
         {{"username", "twin"}, {"password", kPassword}},
         409,
         R"({"code":"ORG_CONTEXT_REQUIRED","error":"该账号存在于多个单位，请输入单位代码或使用单位专属登录入口"})"},
        {"the organisation by code", {{"username", "twin"}, {"password", kPassword}, {"org_code", " BETA "}}, 200, ""},
        {"the organisation by number", {{"username", "twin"}, {"password", kPassword}, {"org_num", 21}}, 200, ""},
        {"null organisation fields", {{"username", "zhang"}, {"password", kPassword}, {"org_num", nullptr}, {"org_code", nullptr}}, 200, ""},
        {"wrong password", {{"username", "zhang"}, {"password", "wrong"}}, 401, invalid},
        {"password of 256 bytes is checked", {{"username", "zhang"}, {"password", std::string(256, 'x')}}, 401, invalid},
        {"empty password is checked", {{"username", "zhang"}, {"password", ""}}, 401, invalid},
        {"no bcrypt hash stored", {{"username", "synced"}, {"password", "!sync:0123456789abcdef0123456789abcdef"}}, 401, invalid},
        {"unknown name", {{"username", "nobody"}, {"password", kPassword}}, 401, invalid},
        {"only in an organisation with login off", {{"username", "lonely"}, {"password", kPassword}}, 403, disabled},
        {"the same with a wrong password", {{"username", "lonely"}, {"password", "wrong"}}, 401, invalid},
        {"code of an organisation with login off", {{"username", "zhang"}, {"password", kPassword}, {"org_code", "closed"}},
         403, disabled},
        {"known organisation without the account", {{"username", "zhang"}, {"password", kPassword}, {"org_code", "beta"}},
         401, invalid},
    };
    for (const auto& c : cases) {
        auto r = log_in(client(), c.body);
        EXPECT_EQ(r.status, c.status) << c.story << ": " << r.body;
        if (c.status == 200) {
            EXPECT_TRUE(session_cookie_token(r)) << c.story;
        } else {
            EXPECT_EQ(r.body, c.answer) << c.story;
            // A refusal must not set a cookie, nor clear one the browser already has.
            EXPECT_FALSE(r.has_header("set-cookie")) << c.story;
        }
    }
}

TEST_F(Login, RefusesTheInputAndTheEntryBeforeCountingTheAttempt) {
    // The body is raw text because a JSON object cannot hold the same key twice, which one case
    // needs.
    struct Case {
        const char* story;
        std::string body;
        HeaderList headers;
        int status;
        std::string answer;
    };
    const std::string check = R"({"error":"请检查提交的内容"})";
    // The limits are in bytes: a name of 256 is too long, and so is a password of 257, while the
    // test above has one of 256 checked. The ideographic space U+3000 counts as blank.
    // Organisation 21 and the code of 22 are each valid but contradict each other, so the entry is
    // refused.
    std::vector<Case> cases = {
        {"tab inside the name", json{{"username", "zh\tang"}, {"password", kPassword}}.dump(), {}, 400, check},
        {"blank name", json{{"username", " \u3000 "}, {"password", kPassword}}.dump(), {}, 400, check},
        {"name of 256 bytes", json{{"username", std::string(256, 'a')}, {"password", kPassword}}.dump(), {}, 400, check},
        {"password of 257 bytes", json{{"username", "zhang"}, {"password", std::string(257, 'x')}}.dump(), {}, 400, check},
        {"unknown code", json{{"username", "zhang"}, {"password", kPassword}, {"org_code", "nosuch"}}.dump(), {}, 404,
         R"({"code":"INVALID_ORG_ENTRY","error":"未找到对应的单位代码或专属登录入口，请核对后重试"})"},
        {"number and code of different organisations",
         json{{"username", "twin"}, {"password", kPassword}, {"org_num", 21}, {"org_code", "beta"}}.dump(), {}, 404,
         R"({"code":"INVALID_ORG_ENTRY","error":"未找到对应的单位代码或专属登录入口，请核对后重试"})"},
        {"no password", R"({"username":"zhang"})", {}, 422, ""},
        {"a key given twice", R"({"username":"zhang","username":"li","password":"x"})", {}, 422, ""},
    };
    std::string before = attempts_rows();
    for (const auto& c : cases) {
        HeaderList h = c.headers;
        // The raw body is sent without the login helper, so the content type and the action header
        // are added by hand.
        h.emplace_back("Content-Type", "application/json");
        h.emplace_back("x-meeting-action", "1");
        auto r = client().request("POST", "/api/session", h, c.body);
        EXPECT_EQ(r.status, c.status) << c.story << ": " << r.body;
        // An empty answer means that only the status is checked.
        if (!c.answer.empty()) {
            EXPECT_EQ(r.body, c.answer) << c.story;
        }
    }
    // None of the refusals above may add an attempt, so bad input does not use up anybody's tries.
    EXPECT_EQ(attempts_rows(), before);
    // A console write without the action header never reaches the login.
    auto no_header = client().send_json("POST", "/api/session", {{"username", "zhang"}, {"password", kPassword}});
    EXPECT_EQ(no_header.status, 403);
    EXPECT_EQ(no_header.body, R"({"error":"当前账号没有此权限"})");
}

TEST_F(Login, GivesFifteenTriesInTenMinutes) {
    // The key for a login that names no organisation. It comes from the server's own function, so
    // the test finds the row without repeating how the key is built.
    std::string key = auth::login_attempt_key(std::nullopt, "throttled");
    for (int i = 1; i <= 15; ++i) EXPECT_EQ(log_in(client(), {{"username", "throttled"}, {"password", "wrong"}}).status, 401) << i;
    // The sixteenth try has the right password and is refused all the same, so the throttle comes
    // before the password check. The blanks and the capital show that other spellings of the name
    // share one count.
    auto refused = log_in(client(), {{"username", " Throttled "}, {"password", kPassword}});
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, R"({"error":"登录尝试过多，请稍后再试"})");
    // The refused try is counted too: 15 + 1 = 16.
    EXPECT_EQ(db().scalar("SELECT attempts FROM ruvodev_native.login_attempts WHERE name = " + sql_text(key)), "16");
    // With the organisation named the key is another one.
    EXPECT_EQ(log_in(client(), {{"username", "throttled"}, {"password", kPassword}, {"org_num", 21}}).status, 200);

    // Once the window has passed the next attempt counts as the first, and a success clears the row.
    db().exec("UPDATE ruvodev_native.login_attempts SET since = since - interval '10 minutes 1 second' WHERE name = " +
              sql_text(key));
    // The start was moved back by 10 minutes and 1 second, just past the window, so the old count
    // of 16 no longer blocks the login.
    EXPECT_EQ(log_in(client(), {{"username", "throttled"}, {"password", kPassword}}).status, 200);
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.login_attempts WHERE name = " + sql_text(key)), "0");
    EXPECT_EQ(log_in(client(), {{"username", "throttled"}, {"password", "wrong"}}).status, 401);
    // Counting starts afresh at 1, not at 17, because the success removed the row.
    EXPECT_EQ(db().scalar("SELECT attempts FROM ruvodev_native.login_attempts WHERE name = " + sql_text(key)), "1");
}

// Login matches login names and e-mail addresses alike; a login name must win, or a colleague could
// enter somebody's login name as their own address and lock that person out.
TEST_F(Login, NobodyTakesALoginNameAwayAsTheirEmailAddress) {
    // The login name itself has the form of an e-mail address, which is what lets it collide with
    // somebody's address.
    int wang = insert_account(db(), {.org_num = 21, .username = "wang@corp.cn", .role_id = roles_[21],
                                  .password_hash = quick_hash(kPassword)});
    int mallory = insert_account(db(), {.org_num = 21, .username = "mallory", .role_id = roles_[21],
                                     .password_hash = quick_hash("mallory-secret")});
    // Saving the address succeeds even though it equals a login name. The protection therefore has
    // to come from the login, which must prefer the name.
    auto taken = client().send_json("PUT", "/api/session/profile", {{"email", "WANG@CORP.CN"}},
                                    with_cookie(insert_session(db(), mallory), true));
    ASSERT_EQ(taken.status, 200) << taken.body;

    // Run once across all organisations and once within 21, since the login name must win in both
    // searches.
    for (json org : {json(nullptr), json(21)}) {
        auto r = log_in(client(), {{"username", "wang@corp.cn"}, {"password", kPassword}, {"org_num", org}});
        EXPECT_EQ(r.status, 200) << org << ": " << r.body;
        auto token = session_cookie_token(r);
        // Stops before the token is dereferenced, should the login have set no cookie.
        ASSERT_TRUE(token);
        EXPECT_EQ(client().get("/api/session", with_cookie(*token)).json()["id"], wang);
    }
    // The address leads to nobody else's account either.
    EXPECT_EQ(log_in(client(), {{"username", "WANG@corp.cn"}, {"password", "mallory-secret"}}).status, 401);
    // An address that is nobody's login name still signs its owner in.
    db().exec("UPDATE vorn_common.think_admin SET email = 'mallory@corp.cn' WHERE id = " + std::to_string(mallory));
    EXPECT_EQ(log_in(client(), {{"username", "Mallory@Corp.cn"}, {"password", "mallory-secret"}}).status, 200);
}

// A failed login takes as long whether the name exists or not, so its time tells nobody which names do.
TEST_F(Login, TheTimeOfAFailedLoginDoesNotTellWhetherTheNameExists) {
    // A hash of the cost the system writes, as real accounts have.
    auto hash = auth::hash_password_now(kPassword);
    // The quick hash used elsewhere would not do here, because the comparison needs the normal
    // cost of a password check.
    ASSERT_TRUE(hash);
    insert_account(db(), {.org_num = 21, .username = "timed", .role_id = roles_[21], .password_hash = *hash});
    // Returns the time of the whole request in seconds and also checks that it was refused, so a
    // throttled 429 cannot pass as a fast login.
    auto seconds_of = [&](const json& body) {
        auto start = std::chrono::steady_clock::now();
        auto r = log_in(client(), body);
        EXPECT_EQ(r.status, 401) << body << ": " << r.body;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The fastest of several interleaved tries: on a busy machine every try is slowed by others, the
    // fastest least, while a login that skipped the password check would be fast every time.
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::vector<double> existing, unknown, unknown_in_org;
    // Five tries stay below the fifteen the throttle allows for one name. The unknown names change
    // with each round.
    for (int i = 0; i < 5; ++i) {
        existing.push_back(seconds_of({{"username", "timed"}, {"password", "wrong" + std::to_string(i)}}));
        unknown.push_back(seconds_of({{"username", "nobody-" + std::to_string(i)}, {"password", "wrong"}}));
        unknown_in_org.push_back(
            seconds_of({{"username", "nobody-" + std::to_string(i)}, {"password", "wrong"}, {"org_num", 21}}));
    }
    // Half of the time leaves room for noise. If an existing name takes 0.2 s at best, an unknown
    // one must take more than 0.1 s, which a login without the password work would not reach.
    EXPECT_GT(fastest(unknown), 0.5 * fastest(existing)) << fastest(unknown) << " s against " << fastest(existing) << " s";
    // Naming an organisation narrows the search, so this path is measured separately.
    EXPECT_GT(fastest(unknown_in_org), 0.5 * fastest(existing))
        << fastest(unknown_in_org) << " s against " << fastest(existing) << " s";
}

TEST_F(Login, ATextWithNulIsRefusedBeforeItReachesAStatement) {
    std::string before = attempts_rows();
    for (const char* key : {"org_code", "username", "password"}) {
        json body = {{"username", "zhang"}, {"password", kPassword}};
        // The length is given because a string made from the bare literal would end at the NUL and
        // hold only 'a'.
        body[key] = std::string("a\0b", 3);
        auto r = log_in(client(), body);
        EXPECT_EQ(r.status, 400) << key << ": " << r.body;
        // The message names the field at fault, so each of the three is shown to be checked.
        EXPECT_EQ(r.body, std::string("Failed to parse the request body as JSON: ") + key +
                              ": invalid string: the character U+0000 (NUL) is not allowed")
            << key;
    }
    // No attempt was counted either, as the body is refused while it is being read.
    EXPECT_EQ(attempts_rows(), before);
}

TEST_F(Login, RefusedSignInsAreWrittenToTheErrorLog) {
    struct Case {
        const char* story;
        json body;
        int status;
        std::string row;  // org|status|fingerprint|name|address|message, or empty: no row
    };
    // A wrong password for a known account is logged under its organisation, 21; an unknown name
    // and a closed entry are logged under 0. The logged message can say more than the reply, which
    // does not reveal that only the password was wrong. The last three refusals leave no row.
    std::vector<Case> cases = {
        {"wrong password", {{"username", "zhang"}, {"password", "wrong"}}, 401,
         "21|401|auth_fail:POST /api/session [401]|zhang|203.0.113.9|[INVALID_CREDENTIALS] 密码验证未通过"},
        {"unknown name", {{"username", "ghost-user"}, {"password", "x"}}, 401,
         "0|401|auth_fail:POST /api/session [401]|ghost-user|203.0.113.9|[INVALID_CREDENTIALS] 用户名或密码错误"},
        {"entry of an organisation with login off", {{"username", "closed-try"}, {"password", "x"}, {"org_code", "closed"}},
         403, "0|403|auth_fail:POST /api/session [403]|closed-try|203.0.113.9|[ORG_DISABLED] 该单位已停用登录"},
        {"right password in an organisation with login off", {{"username", "lonely"}, {"password", kPassword}}, 403, ""},
        {"name in two organisations", {{"username", "twin"}, {"password", "x"}}, 409, ""},
        {"unknown entry", {{"username", "entry-try"}, {"password", "x"}, {"org_code", "nosuch"}}, 404, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(log_in(client(), c.body, {{"X-Forwarded-For", " 203.0.113.9 , 10.0.0.1"}}).status, c.status) << c.story;
    // Joins all rows for the name, so a second row would show as extra text and fail the
    // comparison. The test's own address keeps out failures of the same name from other tests,
    // such as zhang's wrong passwords. The loop below calls this up to 100 times, 30 ms apart, so
    // it gives up after about 3 seconds.
    auto rows_of = [&](const json& body) {
        return db().scalar(
            "SELECT string_agg(org_num || '|' || status_code || '|' || fingerprint || '|' || actor_name || '|' || "
            "client_ip || '|' || message, ';') FROM ruvodev_native.system_error_logs WHERE kind = 'auth_fail' "
            "AND severity = 'warn' AND path = '/api/session' AND client_ip = '203.0.113.9' AND actor_name = " +
            sql_text(body["username"]));
    };
    // The rows are written in the background; the last expected one marks the end.
    for (int i = 0; i < 100 && rows_of(cases[2].body).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The three cases without a row expect an empty text. They are compared after the wait, when
    // late rows have had time to appear.
    for (const auto& c : cases) EXPECT_EQ(rows_of(c.body), c.row) << c.story;
}

TEST_F(Login, LogoutEndsThePresentedSessionAndClearsTheCookie) {
    // Two sessions of one account, so that ending the first can be shown to leave the second
    // alone.
    std::string token = log_in_token(client(), "li", kPassword);
    std::string other = log_in_token(client(), "li", kPassword);
    // The session survives this refusal, as the next request still uses it.
    EXPECT_EQ(client().request("DELETE", "/api/session", with_cookie(token)).status, 403);  // no action header

    auto out = client().request("DELETE", "/api/session", with_cookie(token, true));
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, R"({"ok":true})");
    EXPECT_EQ(out.header("set-cookie"), kClearingCookie);
    EXPECT_EQ(client().get("/api/session", with_cookie(token)).status, 401);
    EXPECT_EQ(client().get("/api/session", with_cookie(other)).status, 200);

    // A script's Bearer token needs no action header.
    EXPECT_EQ(client().request("DELETE", "/api/session", with_bearer(other)).status, 200);
    // The same session is refused through the cookie as well: cookie and Bearer header lead to one
    // row, and logging out removed it.
    EXPECT_EQ(client().get("/api/session", with_cookie(other)).status, 401);

    // Logging out without a session, or with an unknown one, also succeeds and clears the cookie,
    // so a browser can get rid of a stale one.
    for (HeaderList h : {HeaderList{{"x-meeting-action", "1"}}, with_cookie("unknown", true)}) {
        auto r = client().request("DELETE", "/api/session", h);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("set-cookie"), kClearingCookie);
    }
}

TEST_F(Login, TheCookieIsSecureBehindHttps) {
    // The first entry of the forwarded list counts, whatever its case and blanks; the http after
    // it is ignored.
    auto behind = log_in(client(), {{"username", "zhang"}, {"password", kPassword}}, {{"X-Forwarded-Proto", " HTTPS , http"}});
    EXPECT_TRUE(behind.header("set-cookie").ends_with("; Max-Age=28800; Secure")) << behind.header("set-cookie");
    // The clearing cookie follows the same rule as the one set at login.
    auto out = client().request("DELETE", "/api/session", {{"x-meeting-action", "1"}, {"X-Forwarded-Proto", "https"}});
    EXPECT_EQ(out.header("set-cookie"), std::string(kClearingCookie) + "; Secure");

    // A server of its own, because the setting is read from its environment. The request has no
    // forwarded protocol, so Secure can only come from the setting.
    auto secure = ServerProcess::start(db().url(), {.env = {{"RUVODEV_SECURE_COOKIE", "1"}}});
    auto r = log_in(secure->client(), {{"username", "zhang"}, {"password", kPassword}});
    EXPECT_TRUE(r.header("set-cookie").ends_with("; Secure")) << r.header("set-cookie");
}

}  // namespace
}  // namespace tessaro
