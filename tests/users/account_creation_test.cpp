// Account creation: bounded and trimmed texts, login names unique per organisation ignoring letter
// case, creation under the name lock, and the initial-password rule.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/auth/password.hpp"
#include "support/fixtures.hpp"
#include "support/shared_db.hpp"
#include "users/account_creation.hpp"

namespace tessaro::users {
namespace {

using namespace tessaro::testing;

// Creates accounts through create_user on a real database and checks both the stored row and the
// refusals. account() supplies valid input that a test bends in one place, and create() runs it in
// its own transaction, committing a success and turning a refusal into status and body. The tests
// then compare that pair or read the row back with a separate query. The concurrency test opens
// its first transaction by hand, because create() would commit at once and leave nothing to wait
// for. The password test works without the database.
class AccountCreation : public DatabaseTest {
protected:
    static NewAccount account(std::string username, std::int32_t org = 31) {
        NewAccount a;
        a.oid = "o1";
        a.username = std::move(username);
        // The outer blanks are there on purpose: the stored name is expected without them.
        a.real_name = "  张三 ";
        a.password_hash = "$2b$12$hash";
        a.org_num = org;
        a.department_id = 5;
        a.role_id = 6;
        return a;
    }
    // The new id, or the refusal's status and body.
    static std::pair<int, std::string> create(const NewAccount& a) {
        auto tx = pool().begin();
        auto id = create_user(*tx, a, "登录账号已被使用");
        // A refusal returns before the commit, so its transaction is left uncommitted.
        if (!id) {
            auto r = to_response(std::move(id).error());
            return {r.status, r.body};
        }
        // Later creations run in other transactions and find this login name only once it is
        // committed.
        EXPECT_TRUE(tx->commit());
        return {*id, ""};
    }
};

TEST_F(AccountCreation, TheNewRowHoldsTrimmedTextsAndTheFixedColumns) {
    NewAccount a = account("  li.si\t");
    // The repeated 4 is dropped and the order of first appearance stays, so {4, 4, 2} is stored as
    // {4,2}.
    a.common_area_ids = {4, 4, 2};
    auto [id, refusal] = create(a);
    ASSERT_TRUE(refusal.empty()) << refusal;
    // concat_ws skips NULL, so the empty places for nickname and englishName prove empty strings
    // rather than NULLs.
    EXPECT_EQ(db().scalar("SELECT concat_ws('|', username, real_name, nickname, oid, password, department_id, groupid, "
                          "disable, status, is_delete, resetting_code, common_area_ids, last_time IS NULL, \"englishName\") "
                          "FROM vorn_common.think_admin WHERE id = " + std::to_string(id)),
              "li.si|张三||o1|$2b$12$hash|5|6|1|1|0|1|{4,2}|t|");
}

TEST_F(AccountCreation, LoginNamesAreUniquePerOrganisationIgnoringCase) {
    ASSERT_TRUE(create(account("Wang")).second.empty());
    // The name differs in case and has a trailing blank, so it collides only after trimming and
    // case folding.
    EXPECT_EQ(create(account("wANG ")), std::make_pair(409, std::string(R"({"error":"登录账号已被使用"})")));
    EXPECT_TRUE(create(account("wang", 32)).second.empty()) << "another organisation";
    db().exec("UPDATE vorn_common.think_admin SET is_delete = 1 WHERE org_num = 31 AND username = 'Wang'");
    EXPECT_TRUE(create(account("WANG")).second.empty()) << "held only by a deleted account";
}

TEST_F(AccountCreation, TextsOutsideTheirBoundsAreRefused) {
    constexpr const char* kCheck = R"({"error":"请检查提交的内容"})";
    // Starts from a valid account and applies one change, so a refusal can come only from the
    // changed field.
    auto with = [](auto change) {
        NewAccount a = account("bounds");
        change(a);
        return a;
    };
    struct Case {
        NewAccount account;
        bool ok;
        const char* story;
    } cases[] = {
        {with([](NewAccount& a) { a.username = std::string(255, 'x'); }), true, "255 bytes"},
        {with([](NewAccount& a) { a.username = std::string(256, 'y'); }), false, "256 bytes"},
        {with([](NewAccount& a) { a.username = "a\tb"; }), false, "a tab inside"},
        {with([](NewAccount& a) { a.username = "a\nb"; }), false, "a line break inside"},
        {with([](NewAccount& a) { a.username = "a\u0085b"; }), false, "U+0085 inside"},
        {with([](NewAccount& a) { a.username = "   "; }), false, "blank"},
        {with([](NewAccount& a) { a.real_name = " \u3000 "; }), false, "a blank full name"},
        {with([](NewAccount& a) { a.phone = std::string(21, '1'); }), false, "a long phone"},
        {with([](NewAccount& a) { a.email = std::string(76, 'e'); }), false, "a long email"},
        {with([](NewAccount& a) { a.card = std::string(256, 'c'); }), false, "a long card"},
        {with([](NewAccount& a) {
             a.username = "many-chinese";
             // Each of these characters takes three bytes in UTF-8, so a nickname of 3000 bytes
             // passes and the 255-byte bound of the login name does not apply to it.
             for (int i = 0; i < 1000; ++i) a.nickname += "名";
         }),
         true, "1000 characters of nickname"},
        {with([](NewAccount& a) { a.common_area_ids = {1, 2, 3, 4}; }), false, "four areas"},
    };
    for (const auto& c : cases) {
        auto [status, body] = create(c.account);
        if (c.ok) {
            EXPECT_TRUE(body.empty()) << c.story << body;
        } else {
            EXPECT_EQ(status, 400) << c.story;
        }
        // The case with four areas is checked by status alone; the other refusals must carry the
        // common text.
        if (!c.ok && c.account.common_area_ids.empty()) {
            EXPECT_EQ(body, kCheck) << c.story;
        }
    }
}

// Two creations of one new name: the second waits for the first and then finds the name taken.
TEST_F(AccountCreation, ConcurrentCreationsOfOneNameGiveOneAccount) {
    auto first = pool().begin();
    ASSERT_TRUE(first);
    ASSERT_TRUE(create_user(*first, account("Zhao"), "登录账号已被使用"));
    auto second = std::async(std::launch::async, [] { return create(account("zhao")); });
    // A timeout shows that the second creation is still blocked by the open first transaction.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // The commit must come before get(), which would otherwise wait for a creation that is itself
    // waiting.
    ASSERT_TRUE(first->commit());
    EXPECT_EQ(second.get().first, 409);
    EXPECT_EQ(db().scalar("SELECT count(*) FROM vorn_common.think_admin WHERE lower(username) = 'zhao'"), "1");
}

TEST(InitialPassword, LengthCountsCharactersAndBytes) {
    struct Case {
        std::string password;
        bool ok;
    } cases[] = {{"123456789", false},
                 {"一二三四五六七八九十", true},
                 {std::string(72, 'a'), true},
                 {std::string(73, 'a'), false}};
    // 25 characters of three bytes make 75 bytes, so the upper limit of 72 bytes refuses a text
    // that easily meets the minimum of 10 characters.
    std::string twenty_five;
    for (int i = 0; i < 25; ++i) twenty_five += "字";
    for (const auto& c : cases) EXPECT_EQ(hash_initial_password(c.password).has_value(), c.ok) << c.password;
    auto refused = hash_initial_password(twenty_five);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_response(refused.error()).body, R"({"error":"初始密码须至少 10 个字符且不超过 72 字节"})");

    // The blanks count and are kept: the text has 11 characters with them but only 9 without,
    // which would be refused.
    auto hash = hash_initial_password(" padded pw ");
    ASSERT_TRUE(hash);
    EXPECT_TRUE(hash->starts_with("$2b$12$"));
    EXPECT_EQ(hash->size(), 60u);
    EXPECT_TRUE(auth::verify_password_now(" padded pw ", *hash));
    EXPECT_FALSE(auth::verify_password_now("padded pw", *hash));
}

}  // namespace
}  // namespace tessaro::users
