// Password hashes: bcrypt in every prefix stored accounts carry; placeholders never match.
#include <gtest/gtest.h>

#include <crypt.h>

#include "core/auth/password.hpp"

namespace tessaro::auth {
namespace {

// Hashes passwords and checks them against stored text, with salts made directly by the system's
// crypt library so that prefixes other than the usual one can be tried. Cost 4 is bcrypt's lowest
// and keeps this fast. The result is copied into a string before the crypt_data it points into
// goes away.
std::string hash_with_prefix(const char* prefix, const std::string& pw) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_gensalt_rn(prefix, 4, nullptr, 0, salt, sizeof salt);
    crypt_data data{};
    return crypt_r(pw.c_str(), salt, &data);
}

TEST(Passwords, HashWithCostTwelveAndVerify) {
    auto h = hash_password("正确的密码 1");
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->starts_with("$2b$12$"));
    EXPECT_TRUE(verify_password("正确的密码 1", *h));
    EXPECT_FALSE(verify_password("正确的密码 2", *h));
}

TEST(Passwords, AcceptEveryBcryptPrefix) {
    for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
        std::string h = hash_with_prefix(prefix, "secret");
        EXPECT_TRUE(verify_password_now("secret", h)) << prefix;
        EXPECT_FALSE(verify_password_now("Secret", h)) << prefix;
    }
    // The $2x$ form is the older, sign-extending variant; it still verifies its own hashes.
    std::string x = "$2x$" + hash_with_prefix("$2a$", "secret").substr(4);
    EXPECT_TRUE(verify_password_now("secret", x));
}

TEST(Passwords, PlaceholdersAndBadInputNeverMatch) {
    for (std::string stored : {"", "!sync:0123456789abcdef0123456789abcdef", "plain", "$1$abc$def", "*0"})
        EXPECT_FALSE(verify_password_now("plain", stored)) << stored;
    std::string h = *hash_password_now("abc", 4);
    // The explicit length keeps the zero byte. Read as a C string, the input would end at "abc"
    // and match.
    EXPECT_FALSE(verify_password_now(std::string("abc\0def", 7), h));
    EXPECT_FALSE(hash_password_now(std::string("a\0b", 3), 4));
}

}  // namespace
}  // namespace tessaro::auth
