// The public origin: normalisation, the private-host test, the origin of a request, the
// environment's origin, and the origin in force.
#include <gtest/gtest.h>

#include "core/public_origin/origin_url.hpp"
#include "core/public_origin/url_host.hpp"
#include "core/public_origin/public_origin.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

namespace tessaro::public_origin {
namespace {

using namespace tessaro::testing;
using Origin = std::optional<std::string>;

// Pairs each text with the origin it must give, no value meaning refused. The first row shows the
// whole path: outer blanks go, scheme and host become lower case and the trailing slashes drop.
TEST(NormalizeOrigin, GivesTheAsciiOriginOfARootUrl) {
    const std::pair<std::string, Origin> cases[] = {
        {"  HTTPS://Kaoqin.Example.COM//  ", "https://kaoqin.example.com"},
        {"https://kaoqin.example.com:443", "https://kaoqin.example.com"},
        {"http://kaoqin.example.com:80/", "http://kaoqin.example.com"},
        {"https://kaoqin.example.com:3281", "https://kaoqin.example.com:3281"},
        {"http://[2001:DB8::1]:8080", "http://[2001:db8::1]:8080"},
        {"http://[::ffff:192.168.0.1]", "http://[::ffff:c0a8:1]"},
        {"https://bücher.example", "https://xn--bcher-kva.example"},
        {"http://0x7f.1", "http://127.0.0.1"},
        {"https://example.com/.", "https://example.com"},
        {"https:example.com", "https://example.com"},
        {"https://example.com:0443", "https://example.com"},
        {"https://example.com/path", std::nullopt},
        {"https://example.com/?", std::nullopt},
        {"https://example.com#x", std::nullopt},
        {"https://user@example.com", std::nullopt},
        {"https://user:pw@example.com", std::nullopt},
        {"ftp://example.com", std::nullopt},
        {"example.com", std::nullopt},
        {"https://example.com:65536", std::nullopt},
        {"https://exa mple.com", std::nullopt},
        {"https://example.com\n", "https://example.com"},
        {"https://exa\nmple.com", std::nullopt},
        {"https://exa\x7fmple.com", std::nullopt},
        {"http://1.2.3.4.5", std::nullopt},
        {"http://", std::nullopt},
        {"", std::nullopt},
        {"https://" + std::string(248, 'a'), "https://" + std::string(248, 'a')},
        {"https://" + std::string(249, 'a'), std::nullopt},
    };
    for (const auto& [text, origin] : cases) {
        EXPECT_EQ(normalize_origin(text), origin) << text;
        if (origin) {
            // A result fed back in must come out unchanged, or an origin normalised twice would no
            // longer equal one normalised once.
            EXPECT_EQ(normalize_origin(*origin), origin) << *origin;
        }
    }
}

TEST(IsPrivateOrigin, KnowsLocalNamesAndPrivateAddresses) {
    for (const char* yes : {"http://localhost", "http://a.localhost:1", "https://printer.local", "http://10.1.2.3",
                            "http://127.0.0.1", "http://172.16.0.1", "http://172.31.255.255", "http://169.254.1.1",
                            "http://192.168.1.20", "http://0.0.0.0", "http://[::]", "http://[::1]", "http://[fd00::1]",
                            "http://[fe80::1]", "HTTP://LOCALHOST"})
        EXPECT_TRUE(is_private_origin(yes)) << yes;
    // Text that is no web origin also answers false, so false alone does not mean a usable public
    // origin.
    for (const char* no : {"http://172.32.0.1", "http://192.169.0.1", "https://198.51.100.7", "http://[2001:db8::1]",
                           "http://intranet", "not a url", "", "mailto:x@y"})
        EXPECT_FALSE(is_private_origin(no)) << no;
}

TEST(ForwardedOrigin, TakesTheProxysSchemeAndHostElseTheHostHeader) {
    auto origin = [](std::vector<std::pair<const char*, std::string>> fields) {
        http::Headers h;
        for (auto& [k, v] : fields) h.add(k, v);
        return forwarded_origin(h);
    };
    // Of a comma-separated list the first entry counts, and the forwarded host goes before the
    // Host header.
    EXPECT_EQ(origin({{"x-forwarded-proto", "HTTPS, http"}, {"x-forwarded-host", "a.example.com, b.example.com"},
                      {"host", "c.example.com"}}),
              "https://a.example.com");
    // A scheme other than http or https is passed over for http, while the host's port is kept.
    EXPECT_EQ(origin({{"x-forwarded-proto", "wss"}, {"host", "c.example.com:3281"}}), "http://c.example.com:3281");
    // Raw non-ASCII bytes in the header are refused, although normalize_origin turns
    // bücher.example into its xn-- form.
    EXPECT_EQ(origin({{"host", "caf\xC3\xA9.example.com"}}), std::nullopt);
    EXPECT_EQ(origin({{"host", "c.example.com:70000"}}), std::nullopt);
    EXPECT_EQ(origin({{"host", "c.example.com/x"}}), std::nullopt);
    EXPECT_EQ(origin({}), std::nullopt);
}

TEST(EnvPublicOrigin, AnInvalidFirstVariableLetsTheSecondApply) {
    ScopedEnv env;
    env.set("RUVODEV_PUBLIC_ORIGIN", "not an origin").set("RUVODEV_LCD_PUBLIC_ORIGIN", "https://LCD.example.com/");
    auto got = env_public_origin();
    ASSERT_TRUE(got);
    // The pair holds the normalised origin, then the name of the variable that supplied it.
    EXPECT_EQ(got->first, "https://lcd.example.com");
    EXPECT_EQ(got->second, "RUVODEV_LCD_PUBLIC_ORIGIN");
    env.set("RUVODEV_PUBLIC_ORIGIN", "https://main.example.com");
    EXPECT_EQ(env_public_origin()->second, "RUVODEV_PUBLIC_ORIGIN");
    env.set("RUVODEV_PUBLIC_ORIGIN", nullptr).set("RUVODEV_LCD_PUBLIC_ORIGIN", nullptr);
    EXPECT_EQ(env_public_origin(), std::nullopt);
}

TEST(Ipv6Hosts, AreCompressedAsTheStandardWritesThem) {
    // Only the longest run of zero groups shrinks: 1:0:0:2:0:0:0:3 has runs of two and three, and
    // the second becomes "::". A single zero group stays written out.
    const std::pair<const char*, Origin> cases[] = {
        {"1:0:0:2:0:0:0:3", "[1:0:0:2::3]"}, {"0:0:0:0:0:0:0:0", "[::]"}, {"1::", "[1::]"},
        {"1:2:3:4:5:6:7:8", "[1:2:3:4:5:6:7:8]"}, {"1:0:3:4:5:6:7:8", "[1:0:3:4:5:6:7:8]"},
        {"::1.2.3.4", "[::102:304]"}, {"1:::2", std::nullopt}, {"12345::", std::nullopt}, {"1:2", std::nullopt},
    };
    for (auto [in, out] : cases) EXPECT_EQ(parse_ipv6(in), out) << in;
}

TEST(ResolvePublicOrigin, DropsOnlyAPrivateOriginOfTheRequest) {
    TestDatabase db;
    db::PoolOptions o;
    // In order: 4 seconds to acquire, at most 10 connections, at least 1.
    o.limits = {4, 10, 1};
    auto pool = *db::DbPool::open(db.url(), o);
    ScopedEnv env;
    // Without this, an origin set on the machine running the tests could answer in place of the
    // request.
    env.set("RUVODEV_PUBLIC_ORIGIN", nullptr).set("RUVODEV_LCD_PUBLIC_ORIGIN", nullptr);
    http::Headers local;
    local.add("host", "192.168.1.5:3281");
    EXPECT_EQ(resolve_public_origin(pool, 9, local), std::nullopt);
    http::Headers public_host;
    public_host.add("host", "kaoqin.example.com");
    EXPECT_EQ(resolve_public_origin(pool, 9, public_host), "http://kaoqin.example.com");
    // The row comes after the checks above, as it would give the first one an origin. It is
    // private too, yet it is returned: a configured address is taken as it is, less its slash.
    db.exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (9, 'site_public_origin', 'http://10.0.0.2/')");
    EXPECT_EQ(resolve_public_origin(pool, 9, local), "http://10.0.0.2");
}

}  // namespace
}  // namespace tessaro::public_origin
