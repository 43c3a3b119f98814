// Session tokens, cookies, hosts and throttle keys: the pure operations every signed-in request uses.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/auth/deployment.hpp"
#include "core/auth/session_token.hpp"
#include "core/sha256.hpp"
#include "support/scoped_env.hpp"

namespace tessaro::auth {
namespace {

// Builds headers in the order given. It uses add, so a name given twice stays as two fields, which
// the case with two Cookie headers needs.
http::Headers with(std::initializer_list<std::pair<std::string, std::string>> fields) {
    http::Headers h;
    for (const auto& [k, v] : fields) h.add(k, v);
    return h;
}

// 64 hex digits of both cases. The bearer cases expect it back unchanged, so the token must not be
// lower-cased on the way.
const std::string kHex64 = std::string(32, 'a') + std::string(32, 'F');

// A header set and the token it should give, where nullopt stands for a request without a usable
// token. The story is printed when a case fails.
struct TokenCase {
    const char* story;
    http::Headers headers;
    std::optional<std::string> token;
};

class SessionTokenOfRequest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(SessionTokenOfRequest, CookieFirstThenBearer) {
    EXPECT_EQ(session_token(GetParam().headers), GetParam().token) << GetParam().story;
}

// The cookie name is matched by exact case, and the first match settles the cookie search even
// when its value is empty; only then is the bearer token tried. A byte outside ASCII or a delete
// character spoils the whole Cookie header, while a tab does not. A bearer token needs exactly 64
// hex digits: substr(1) cuts kHex64 to 63, and adding "g" restores the length but not the form.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionTokenOfRequest,
    ::testing::Values(
        TokenCase{"cookie", with({{"Cookie", "a=1; ruvodev_session=abc"}}), "abc"},
        TokenCase{"blank around the pair", with({{"Cookie", " ruvodev_session=abc ;x=1"}}), "abc"},
        TokenCase{"first match is empty and ends the search", with({{"Cookie", "a=1; ruvodev_session=; ruvodev_session=abc"}}),
                  std::nullopt},
        TokenCase{"empty cookie falls back to bearer",
                  with({{"Cookie", "ruvodev_session="}, {"Authorization", "Bearer " + kHex64}}), kHex64},
        TokenCase{"name in another case", with({{"Cookie", "Ruvodev_Session=abc"}}), std::nullopt},
        TokenCase{"non-ascii cookie header", with({{"Cookie", "x=\xe5\x90\x8d; ruvodev_session=abc"}}), std::nullopt},
        TokenCase{"tab in the cookie header", with({{"Cookie", "a=1;\truvodev_session=abc"}}), "abc"},
        TokenCase{"delete character in the cookie header", with({{"Cookie", "a=\x7f; ruvodev_session=abc"}}), std::nullopt},
        TokenCase{"only the first cookie header counts",
                  with({{"Cookie", "a=1"}, {"Cookie", "ruvodev_session=abc"}}), std::nullopt},
        TokenCase{"cookie wins over bearer", with({{"Cookie", "ruvodev_session=abc"}, {"Authorization", "Bearer " + kHex64}}),
                  "abc"},
        TokenCase{"bearer with two spaces", with({{"Authorization", "Bearer  " + kHex64}}), kHex64},
        TokenCase{"lower-case scheme", with({{"Authorization", "bearer " + kHex64}}), kHex64},
        TokenCase{"capital scheme", with({{"Authorization", "BEARER " + kHex64}}), std::nullopt},
        TokenCase{"63 digits", with({{"Authorization", "Bearer " + kHex64.substr(1)}}), std::nullopt},
        TokenCase{"65 digits", with({{"Authorization", "Bearer " + kHex64 + "a"}}), std::nullopt},
        TokenCase{"non-hex digit", with({{"Authorization", "Bearer " + kHex64.substr(1) + "g"}}), std::nullopt},
        TokenCase{"nothing", with({}), std::nullopt}));

// Covers the two ways to the Secure attribute, the forwarded protocol and the environment
// variable. The variable is cleared first so that a value inherited from the shell cannot change
// the results, and again later so that it does not reach other tests.
TEST(SessionCookie, SecureBehindHttpsOrBySetting) {
    ::unsetenv("RUVODEV_SECURE_COOKIE");
    const std::string plain = "ruvodev_session=t; HttpOnly; SameSite=Strict; Path=/; Max-Age=28800";
    EXPECT_EQ(session_cookie_header("t", 28800, with({})), plain);
    // Only the first entry of the list counts, with blanks trimmed and case ignored: " HTTPS ,
    // http" reads as https.
    EXPECT_EQ(session_cookie_header("t", 28800, with({{"x-forwarded-proto", " HTTPS , http"}})), plain + "; Secure");
    EXPECT_EQ(session_cookie_header("t", 28800, with({{"x-forwarded-proto", "http"}})), plain);
    ::setenv("RUVODEV_SECURE_COOKIE", "1", 1);
    // The setting wins over a forwarded "http". The value must be "1"; the next case shows that
    // "true" has no effect.
    EXPECT_EQ(session_cookie_header("t", 28800, with({{"x-forwarded-proto", "http"}})), plain + "; Secure");
    ::setenv("RUVODEV_SECURE_COOKIE", "true", 1);
    EXPECT_EQ(session_cookie_header("t", 28800, with({})), plain);
    ::unsetenv("RUVODEV_SECURE_COOKIE");
    // An empty token with Max-Age=0 is the form that makes a browser drop the cookie at once, as
    // at sign-out.
    EXPECT_EQ(session_cookie_header("", 0, with({})), "ruvodev_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
}

TEST(Hosts, NormaliseAndPickTheForwardedHeader) {
    // The brackets and the port go, and the colons inside the address stay.
    EXPECT_EQ(normalize_host("[::1]:8080"), "::1");
    // From a list the first host is taken, without its port and in lower case.
    EXPECT_EQ(normalize_host("Gate-A.Corp:443, proxy-b"), "gate-a.corp");
    EXPECT_EQ(normalize_host(" ,  "), std::nullopt);
    EXPECT_EQ(normalize_host("["), std::nullopt);
    EXPECT_EQ(normalize_host(":80"), std::nullopt);
    // Lower-casing must reach beyond ASCII: the capital A with dots becomes its small form.
    EXPECT_EQ(normalize_host("ÄBC.example"), "äbc.example");
    EXPECT_EQ(forwarded_host(with({{"Host", "a.example:1"}})), "a.example");
    EXPECT_EQ(forwarded_host(with({{"X-Forwarded-Host", "b.example"}, {"Host", "a.example"}})), "b.example");
    // A forwarded header with bytes outside ASCII yields no host at all. It does not fall back to
    // the Host header, although that one is sound.
    EXPECT_EQ(forwarded_host(with({{"X-Forwarded-Host", "b\xc3\xa9.example"}, {"Host", "a.example"}})), std::nullopt);
}

TEST(Digests, ThrottleKeysAndSha256) {
    // The published test value for "abc" pins the digest itself, so the key checks below can rely
    // on sha256_hex.
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The login name is trimmed and lower-cased before hashing, so variants of one name share a
    // throttle key. Without an organisation the prefix is "auto:", with one it is "org:7:", which
    // keeps the counts of different organisations apart.
    EXPECT_EQ(login_attempt_key(std::nullopt, "  Admin "), sha256_hex("auto:admin"));
    EXPECT_EQ(login_attempt_key(7, "Admin"), sha256_hex("org:7:admin"));
}

// A token is two UUIDs of 32 hex digits each, without dashes. In each the version digit is at
// index 12 and the variant digit at 16, so in the second half they are at 32 + 12 = 44 and 32 + 16
// = 48.
TEST(Tokens, AreTwoVersionFourUuidsInHex) {
    std::string a = new_session_token(), b = new_session_token();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(a[12], '4');
    EXPECT_EQ(a[44], '4');
    // The variant bits of each half: 10xx.
    EXPECT_NE(std::string("89ab").find(a[16]), std::string::npos) << a;
    EXPECT_NE(std::string("89ab").find(a[48]), std::string::npos) << a;
}

TEST(PrintableText, CountsBytesAndRefusesControls) {
    EXPECT_FALSE(is_printable_text(""));
    EXPECT_FALSE(is_printable_text(std::string(256, 'a')));
    EXPECT_FALSE(is_printable_text("a\tb"));
    // U+0085 is a control character that takes two bytes in UTF-8, so the check has to decode
    // characters and not just look for bytes below 0x20.
    EXPECT_FALSE(is_printable_text("a\u0085b"));
    std::string han;
    // Each of these characters takes 3 bytes: 85 make 255, which is accepted, and one more makes
    // 258, which is refused. Together with the 256 letters above, this puts the limit at 255
    // bytes, not characters.
    for (int i = 0; i < 85; ++i) han += "名";
    EXPECT_TRUE(is_printable_text(han));
    EXPECT_FALSE(is_printable_text(han + "名"));
}

struct DeploymentCase {
    const char* single;
    const char* mode;
    const char* fallback;
    std::optional<std::int32_t> expected;
};

class DeploymentSingleOrg : public ::testing::TestWithParam<DeploymentCase> {};

TEST_P(DeploymentSingleOrg, ReadsTheVariablesInOrder) {
    const auto& c = GetParam();
    testing::ScopedEnv env;
    env.set("RUVODEV_SINGLE_ORG", c.single).set("RUVODEV_DEPLOYMENT_MODE", c.mode).set("RUVODEV_DEFAULT_ORG", c.fallback);
    EXPECT_EQ(load_deployment_settings().single_org, c.expected);
}

// A valid RUVODEV_SINGLE_ORG wins, and 0 is valid. If it is negative, not a number or beyond 32
// bits, like 99999999999, the default organisation is used, but only when the mode is "single" in
// any letter case. With mode "multi" the default is ignored and the result is empty.
INSTANTIATE_TEST_SUITE_P(Cases, DeploymentSingleOrg,
                         ::testing::Values(DeploymentCase{" 12 ", nullptr, nullptr, 12},
                                           DeploymentCase{"0", nullptr, nullptr, 0},
                                           DeploymentCase{"-3", "single", "4", 4},
                                           DeploymentCase{"abc", nullptr, nullptr, std::nullopt},
                                           DeploymentCase{"99999999999", "SINGLE", "5", 5},
                                           DeploymentCase{nullptr, "single", nullptr, std::nullopt},
                                           DeploymentCase{nullptr, "multi", "5", std::nullopt},
                                           DeploymentCase{"7", "single", "5", 7}));

TEST(Deployment, DomainsAndTitle) {
    ::setenv("RUVODEV_ORG_DOMAINS", "Login.Gate-A.Corp:8443=ACME; gate-b.corp = beta ,broken, =x, y=;[::1]:9000=c", 1);
    ::setenv("RUVODEV_PUBLIC_TITLE", "   ", 1);
    auto s = load_deployment_settings();
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Entries are parted by commas or semicolons, trimmed and lower-cased, and hosts lose their
    // port. "broken" has no equals sign, "=x" no host and "y=" no organisation, so those three are
    // dropped without affecting the others.
    EXPECT_EQ(s.org_domains, (Pairs{{"login.gate-a.corp", "acme"}, {"gate-b.corp", "beta"}, {"::1", "c"}}));
    // A title of blanks counts as not set, so the built-in one is used.
    EXPECT_EQ(s.public_title, "砺衡考勤管理系统");
    ::unsetenv("RUVODEV_ORG_DOMAINS");
    ::unsetenv("RUVODEV_PUBLIC_TITLE");
}

}  // namespace
}  // namespace tessaro::auth
