// The own password change through the real server: the rules of a new password, the proof of the
// current one, the end of every session, and two changes at once.
#include <gtest/gtest.h>

#include <future>

#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"
#include "support/sign_in.hpp"

namespace tessaro {
namespace {

using namespace tessaro::testing;
using nlohmann::json;

// Password whose hash user() stores for every account here, so sending it as the current one is
// the right proof until a change succeeds.
constexpr const char* kCurrent = "old-secret-1";
// Compared with the whole body byte for byte, so spacing and punctuation count too.
constexpr const char* kRule = R"({"error":"新密码须与当前密码不同，至少 10 个字符且不超过 72 字节"})";
constexpr const char* kWrongCurrent = R"({"error":"当前密码验证失败"})";

class PasswordChange : public DatabaseTest {
protected:
    static void SetUpTestSuite() {
        role_ = insert_role(db(), {.org_num = 61, .rules = "1"});
        server_ = &shared_server();
    }
    // A role of 0 falls back to role_, so the suite setup must have run first. The returned id is
    // what column() and sessions_of() look rows up by.
    static int user(const std::string& name, int resetting_code = 0, int role = 0) {
        return insert_account(db(), {.org_num = 61, .username = name, .role_id = role ? role : role_,
                                     .resetting_code = resetting_code, .password_hash = quick_hash(kCurrent)});
    }
    static HttpResult change(const std::string& token, const std::string& current, const std::string& next) {
        return server_->client().send_json("POST", "/api/session/password", {{"current", current}, {"new_password", next}},
                                           with_cookie(token, true));
    }
    // expr goes into the statement as it stands, and the result comes back as text: a code is
    // compared with "0", not 0.
    static std::string column(int user, const std::string& expr) {
        return db().scalar("SELECT " + expr + " FROM vorn_common.think_admin WHERE id = " + std::to_string(user));
    }
    static std::string sessions_of(int user) {
        return db().scalar("SELECT count(*) FROM ruvodev_native.sessions WHERE uid = " + std::to_string(user));
    }
    static inline ServerProcess* server_ = nullptr;  // the shared one
    static inline int role_ = 0;
};

// n counts pieces, not bytes. One "密" takes 3 bytes in UTF-8, so the fill constructor of
// std::string, which repeats a single char, cannot build these texts.
std::string repeat(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

TEST_F(PasswordChange, NewPasswordsAreTenCharactersToSeventyTwoBytes) {
    struct Case {
        const char* story;
        std::string current, next;
        const char* answer;  // nullptr: changed
    };
    // The lower bound counts characters and the upper one bytes: ten "密" are 30 bytes and pass, 25
    // are 75 bytes and fail. The last three rows pin the order of the checks: an unchanged
    // password or a current one of 257 bytes gets the rule text although the proof is wrong too,
    // while 256 wrong bytes get as far as the proof.
    std::vector<Case> cases = {
        {"9 characters", kCurrent, "123456789", kRule},
        {"10 characters", kCurrent, "1234567890", nullptr},
        {"10 Chinese characters", kCurrent, repeat("密", 10), nullptr},
        {"25 Chinese characters are 75 bytes", kCurrent, repeat("密", 25), kRule},
        {"72 bytes", kCurrent, std::string(72, 'p'), nullptr},
        {"73 bytes", kCurrent, std::string(73, 'p'), kRule},
        {"the current one again, even when wrong", "not-the-password", "not-the-password", kRule},
        {"a current of 257 bytes", std::string(257, 'c'), "1234567890", kRule},
        {"a wrong current of 256 bytes", std::string(256, 'c'), "1234567890", kWrongCurrent},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh account for each case, because a successful change replaces the password and
        // ends the session the next case would need.
        int u = user("rules" + std::to_string(++n));
        std::string token = insert_session(db(), u);
        std::string before = column(u, "password");
        auto r = change(token, c.current, c.next);
        if (!c.answer) {
            EXPECT_EQ(r.status, 200) << c.story << ": " << r.body;
            EXPECT_EQ(r.body, R"({"ok":true})") << c.story;
            // The name is rebuilt from n, which still holds this case's number; signing in shows
            // that the stored hash belongs to the new password.
            EXPECT_EQ(log_in(server_->client(), {{"username", "rules" + std::to_string(n)}, {"password", c.next}}).status,
                      200)
                << c.story;
        } else {
            EXPECT_EQ(r.status, 400) << c.story;
            EXPECT_EQ(r.body, c.answer) << c.story;
            EXPECT_EQ(column(u, "password"), before) << c.story;
        }
    }
}

TEST_F(PasswordChange, EndsEverySessionAndClearsTheMark) {
    int u = user("marked", 2);
    // The second session makes no request of its own, so its end shows that the change reaches
    // beyond the caller's session.
    std::string token = insert_session(db(), u), other = insert_session(db(), u);
    // An account that must change its password is refused elsewhere but may change it here.
    EXPECT_EQ(server_->client().get("/api/session/profile", with_cookie(token)).status, 403);
    auto r = change(token, kCurrent, "brand-new-secret");
    ASSERT_EQ(r.status, 200) << r.body;
    // No replacement session is handed out: the caller has to sign in again.
    EXPECT_FALSE(r.has_header("set-cookie"));
    EXPECT_EQ(column(u, "resetting_code"), "0");
    // The bcrypt prefix carries the cost, here 12, so a change of cost in the server fails this
    // line.
    EXPECT_TRUE(column(u, "password").starts_with("$2b$12$"));
    // Must be counted before log_in_token() below signs in again.
    EXPECT_EQ(sessions_of(u), "0");
    EXPECT_EQ(server_->client().get("/api/session", with_cookie(other)).status, 401);
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'account.password' AND "
                          "actor = " + std::to_string(u)),
              "1");
    EXPECT_EQ(log_in(server_->client(), {{"username", "marked"}, {"password", kCurrent}}).status, 401);
    std::string again = log_in_token(server_->client(), "marked", "brand-new-secret");
    EXPECT_EQ(server_->client().get("/api/session/profile", with_cookie(again)).status, 200);
}

TEST_F(PasswordChange, AWrongProofChangesNothing) {
    int u = user("careful", 1);
    // The mark starts at 1 and one session exists, so both can be seen to survive the refusal.
    std::string token = insert_session(db(), u);
    std::string before = column(u, "password");
    auto r = change(token, "not-the-password", "brand-new-secret");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, kWrongCurrent);
    EXPECT_EQ(column(u, "password"), before);
    EXPECT_EQ(column(u, "resetting_code"), "1");
    EXPECT_EQ(sessions_of(u), "1");

    // A synced account without a usable password cannot set one here.
    int synced = user("synced");
    // The stored text is not a bcrypt hash. Sending exactly this text as the proof shows that it
    // is not accepted by plain comparison.
    db().exec("UPDATE vorn_common.think_admin SET password = '!sync:0123456789abcdef0123456789abcdef' WHERE id = " +
              std::to_string(synced));
    EXPECT_EQ(change(insert_session(db(), synced), "!sync:0123456789abcdef0123456789abcdef", "brand-new-secret").body,
              kWrongCurrent);
    EXPECT_EQ(change("unknown", kCurrent, "brand-new-secret").status, 401);
}

TEST_F(PasswordChange, ReadOnlyUsersMayChangeTheirPassword) {
    int ro = insert_role(db(), {.org_num = 61, .title = "只读", .rules = "61", .readonly = true});
    int u = user("reader", 0, ro);
    EXPECT_EQ(change(insert_session(db(), u), kCurrent, "brand-new-secret").status, 200);
}

TEST_F(PasswordChange, OfTwoChangesAtOnceOneWins) {
    int u = user("racer");
    std::string a = insert_session(db(), u), b = insert_session(db(), u);
    // std::launch::async gives each request its own thread; under the default policy a call could
    // wait for get() and the two would run one after the other.
    auto first = std::async(std::launch::async, [&] { return change(a, kCurrent, "first-new-secret").status; });
    auto second = std::async(std::launch::async, [&] { return change(b, kCurrent, "second-new-secret").status; });
    std::vector<int> statuses = {first.get(), second.get()};
    // Either request may win, so the statuses are sorted: 409 and 200 become 200 and 409.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
}

}  // namespace
}  // namespace tessaro
