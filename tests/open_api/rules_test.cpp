// The gateway's pure rules: scope words and the scope test, platform words and the platform catalogue,
// the key and address headers, the management-route map, the value helpers and the description's
// server address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "open_api/description.hpp"
#include "open_api/envelope.hpp"
#include "open_api/key_admin.hpp"
#include "open_api/key_check.hpp"
#include "open_api/scope_map.hpp"
#include "open_api/scopes.hpp"
#include "open_api/value_helpers.hpp"
#include "platform_sync/platform_catalog.hpp"

namespace tessaro::open_api {
namespace {

using Strings = std::vector<std::string>;

TEST(ApiKeyScopes, WordsNormaliseToTheirCanonicalScope) {
    struct Case {
        std::string word;
        std::optional<std::string_view> scope;
    };
    // Outer white space is dropped, the ideographic space U+3000 included, and case is ignored.
    // Space inside a word is kept, so "org :read" is unknown, and so is a word with a trailing
    // colon.
    const Case cases[] = {
        {" Faces:Read ", "faces:read"},   {"FACE:WRITE", "faces:write"},   {"away:read", "presence:read"},
        {"users:read", "org:read"},       {"directory:read", "org:read"},  {"\u3000org:write\t", "org:write"},
        {"directory:write", "org:write"}, {"sync:write", "sync:write"},    {"meetings:read", std::nullopt},
        {"rooms:read", std::nullopt},     {"org:read:", std::nullopt},     {"", std::nullopt},
        {"org :read", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_api_key_scope(c.word), c.scope) << c.word;
}

TEST(ApiKeyScopes, AListIsStoredCanonicalSortedAndWithoutRepeats) {
    // Aliases are resolved before repeats are removed: users:read becomes org:read, which is
    // already there, so three words leave two, in sorted order.
    EXPECT_EQ(validate_api_key_scopes({"sync:write", "org:read", "users:read"}), (Strings{"org:read", "sync:write"}));
    EXPECT_EQ(validate_api_key_scopes({"org:read", "users:read", " ORG:READ "}), (Strings{"org:read"}));
    // One unknown word refuses the whole list; the valid org:read beside it is not kept on its
    // own.
    EXPECT_EQ(validate_api_key_scopes({"org:read", "meetings:read"}).error(), kUnknownScopeMessage);
    EXPECT_EQ(validate_api_key_scopes({}).error(), kNoScopeMessage);
}

TEST(ApiKeyScopes, StoredAliasesGrantTheirScopeAndUnknownWordsGrantNothing) {
    EXPECT_TRUE(api_key_has_scope({"users:read"}, "org:read"));
    // Both sides are normalised before they are compared: the stored users:read and the requested
    // directory:read each become org:read.
    EXPECT_TRUE(api_key_has_scope({"users:read"}, "directory:read"));
    EXPECT_FALSE(api_key_has_scope({"users:read"}, "attendance:write"));
    // An unknown word has no canonical scope, so it grants nothing even when the same word is both
    // stored and requested.
    EXPECT_FALSE(api_key_has_scope({"rooms:read", "meetings:read"}, "meetings:read"));
    EXPECT_FALSE(api_key_has_scope({}, "org:read"));
    EXPECT_FALSE(api_key_has_scope({"org:read"}, "spaces:read"));
}

// The platform word is trimmed but, unlike a scope, keeps its case: " dingtalk " passes and
// "DingTalk" does not. The word "custom" is accepted although the catalogue has no such entry.
TEST(ApiKeyPlatforms, OnlyCustomAndCataloguePlatformsAreAccepted) {
    EXPECT_EQ(parse_api_key_platform(" dingtalk ").value(), "dingtalk");
    EXPECT_EQ(parse_api_key_platform("custom").value(), "custom");
    EXPECT_EQ(parse_api_key_platform("open_webhook").value(), "open_webhook");
    for (std::string refused : {"DingTalk", "teams", "", "Custom", "exchange", "caldav"})
        EXPECT_FALSE(parse_api_key_platform(refused).has_value()) << refused;
}

TEST(PlatformCatalogue, FindsItsSevenIdsExactly) {
    std::vector<std::string_view> ids;
    for (const auto& e : platform_sync::platform_catalog()) ids.push_back(e.platform);
    // The vectors are compared element by element, so the order of the catalogue is fixed here as
    // well as its content.
    EXPECT_EQ(ids, (std::vector<std::string_view>{"wecom", "dingtalk", "feishu", "outlook", "google", "slack",
                                                   "open_webhook"}));
    for (auto id : ids) EXPECT_EQ(platform_sync::find_platform_catalog_entry(id)->platform, id);
    // The lookup itself does not trim, so " wecom" finds nothing. A caller with raw input has to
    // trim it first, and a miss is a null pointer that must be checked before use.
    for (std::string_view none : {"WeCom", " wecom", "wecom ", "", "exchange", "teams", "zoom", "tencent_ruvodev", "caldav"})
        EXPECT_EQ(platform_sync::find_platform_catalog_entry(none), nullptr) << none;
    const auto* hook = platform_sync::find_platform_catalog_entry("open_webhook");
    EXPECT_EQ(hook->category, "standard");
    EXPECT_TRUE(hook->notifications && hook->open_webhooks && !hook->webhook_in);
    EXPECT_FALSE(platform_sync::find_platform_catalog_entry("slack")->directory);
    EXPECT_TRUE(platform_sync::find_platform_catalog_entry("wecom")->default_installed);
    EXPECT_EQ(platform_sync::find_platform_catalog_entry("dingtalk")->tags.size(), 4u);
}

http::Headers headers(std::initializer_list<std::pair<std::string, std::string>> fields) {
    http::Headers h;
    for (const auto& [n, v] : fields) h.add(n, v);
    return h;
}

TEST(ApiKeyHeaders, ABearerKeyWinsAndAnUnusableAuthorizationFallsBackToTheKeyHeader) {
    struct Case {
        http::Headers h;
        std::optional<std::string> key;
    };
    // The scheme is accepted as "Bearer" or "bearer" but not as "BEARER". Another scheme, an empty
    // key or a key with non-ASCII bytes makes the Authorization header unusable, and x-api-key is
    // read instead. Both sources are trimmed, and a key of spaces alone counts as none.
    const Case cases[] = {
        {headers({{"Authorization", "Bearer A"}, {"x-api-key", "B"}}), "A"},
        {headers({{"Authorization", "bearer   A  "}}), "A"},
        {headers({{"Authorization", "Basic Zm9v"}, {"x-api-key", "B"}}), "B"},
        {headers({{"Authorization", "BEARER A"}}), std::nullopt},
        {headers({{"Authorization", "Bearer "}, {"x-api-key", " B "}}), "B"},
        {headers({{"Authorization", "Bearer \xe4\xb8\xad"}, {"x-api-key", "B"}}), "B"},
        {headers({{"x-api-key", "   "}}), std::nullopt},
        {headers({{"x-api-key", "\t key\t"}}), "key"},
        {headers({}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_api_key(c.h), c.key);
}

TEST(ApiKeyHeaders, TheClientAddressIsTheFirstForwardedEntry) {
    EXPECT_EQ(client_ip_from_headers(headers({{"x-forwarded-for", "10.0.0.1, 10.0.0.2"}, {"x-real-ip", "9.9.9.9"}})),
              "10.0.0.1");
    EXPECT_EQ(client_ip_from_headers(headers({{"x-real-ip", " 9.9.9.9 "}})), "9.9.9.9");
    // A longer address is cut to 64 characters, not refused.
    EXPECT_EQ(client_ip_from_headers(headers({{"x-forwarded-for", std::string(80, 'a')}})), std::string(64, 'a'));
    // An unreadable x-forwarded-for gives an empty address and does not fall back to x-real-ip,
    // unlike the key headers above. The second header counts only when the first is absent.
    EXPECT_EQ(client_ip_from_headers(headers({{"x-forwarded-for", "\xe4\xb8\xad"}, {"x-real-ip", "9.9.9.9"}})), "");
    EXPECT_EQ(client_ip_from_headers(headers({})), "");
}

TEST(ApiKeyText, HasThePrefixAndTwoVersionFourUuids) {
    auto text = generate_api_key_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), kApiKeyLength);
    EXPECT_TRUE(text->starts_with(kApiKeyPrefix));
    // A UUID written without hyphens has its version digit at index 12 and its variant digit at
    // 16. With a prefix of 8 characters these fall at 20 and 24, and the second UUID, 32 digits
    // later, has its version at 52. A prefix of another length would move all three.
    EXPECT_EQ((*text)[20], '4');  // position 21
    EXPECT_NE(std::string("89ab").find((*text)[24]), std::string::npos);
    EXPECT_EQ((*text)[52], '4');  // position 53
    // Nothing but lower-case hex digits may follow the prefix, which also rules out hyphens.
    EXPECT_EQ(text->find_first_not_of("0123456789abcdef", kApiKeyPrefix.size()), std::string::npos);
    EXPECT_NE(*generate_api_key_text(), *text);
    // When the random source reports failure, no text may come back, since a key made from
    // unfilled bytes could be predictable.
    RandomBytes failing = [](unsigned char*, std::size_t) { return false; };
    EXPECT_FALSE(generate_api_key_text(failing));
}

TEST(ApiKeyText, AFailedSealIssuesNothing) {
    RandomBytes failing = [](unsigned char*, std::size_t) { return false; };
    // Sealing draws random bytes too. Its failure has to surface as an error, so that no key is
    // handed out that could not be stored encrypted.
    auto sealed = seal_api_key_text(std::string(kApiKeyPrefix) + std::string(48, 'a'), failing);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(to_response(sealed.error()).body, R"({"error":"密钥加密失败，未签发"})");
}

// An expected value of nullopt means that API keys cannot use this method and path at all.
struct MapCase {
    http::Method method;
    std::string path;
    std::optional<RouteScope> expected;
};

// A specific pattern that matches with the wrong method ends the search: POST to reports/summary
// gives nothing, not the attendance:write that a POST to shifts gets. This is why the order of the
// patterns matters.
TEST(ScopeMap, TheFirstMatchingPatternDecides) {
    using M = http::Method;
    const RouteScope ta_read{"attendance:read", "mgmt.ta.read"}, ta_write{"attendance:write", "mgmt.ta.write"};
    // Some patterns match a bare prefix and others a whole segment: /api/ta/reportsx still counts
    // as reports, but /api/usersx does not count as users. HEAD is mapped like GET, while OPTIONS
    // and unknown methods are not mapped. Reading the integration platforms needs sync:write, the
    // same scope as starting a sync.
    const MapCase cases[] = {
        {M::Get, "/api/ta/shifts", ta_read},
        {M::Head, "/api/ta/shifts", ta_read},
        {M::Post, "/api/ta/shifts", ta_write},
        {M::Patch, "/api/ta/shifts/1", ta_write},
        {M::Delete, "/api/ta/shifts/1", ta_write},
        {M::Options, "/api/ta/shifts", std::nullopt},
        {M::Other, "/api/ta/shifts", std::nullopt},
        {M::Get, "/api/ta", std::nullopt},
        {M::Post, "/api/ta/requests/12/review", RouteScope{"attendance:approve", "mgmt.ta.requests.approve"}},
        {M::Get, "/api/ta/requests/12/review", std::nullopt},
        {M::Get, "/api/ta/reports/summary", RouteScope{"reports:read", "mgmt.ta.reports.read"}},
        {M::Get, "/api/ta/reportsx", RouteScope{"reports:read", "mgmt.ta.reports.read"}},
        {M::Post, "/api/ta/reports/summary", std::nullopt},
        {M::Get, "/api/ta/away/report", RouteScope{"reports:read", "mgmt.ta.away.read"}},
        {M::Put, "/api/ta/away/policy", RouteScope{"attendance:write", "mgmt.ta.away.write"}},
        {M::Post, "/api/ta/integrations/connectors/k1/sync", RouteScope{"sync:write", "mgmt.ta.integrations.write"}},
        {M::Get, "/api/ta/devices/12", RouteScope{"devices:read", "mgmt.ta.devices.read"}},
        {M::Get, "/api/ta/device-gateway/heartbeat", std::nullopt},
        {M::Post, "/api/ta/device-gateway/heartbeat", std::nullopt},
        {M::Get, "/api/users/12", RouteScope{"org:read", "mgmt.org.read"}},
        {M::Get, "/api/users", RouteScope{"org:read", "mgmt.org.read"}},
        {M::Put, "/api/users/12/password", std::nullopt},
        {M::Get, "/api/users/invitations", std::nullopt},
        {M::Get, "/api/usersx", std::nullopt},
        {M::Get, "/api/integrations/platforms", RouteScope{"sync:write", "mgmt.sync"}},
        {M::Post, "/api/integrations/platforms/dingtalk/sync", RouteScope{"sync:write", "mgmt.sync"}},
        {M::Post, "/api/integrations/logs", std::nullopt},
        {M::Get, "/api/integrations/api-keys", std::nullopt},
        {M::Get, "/api/session", std::nullopt},
        {M::Get, "/api/settings/branding", RouteScope{"spaces:read", "mgmt.settings.read"}},
        {M::Put, "/api/settings/branding", RouteScope{"settings:write", "mgmt.settings"}},
        {M::Get, "/api/rooms/image", RouteScope{"spaces:read", "mgmt.spaces.read"}},
        {M::Get, "/api/rooms/3/sensors/x", RouteScope{"spaces:read", "mgmt.spaces.read"}},
        {M::Get, "/api/records/users", RouteScope{"org:read", "mgmt.records.org"}},
        {M::Get, "/api/records/usersx", std::nullopt},
        {M::Get, "/api/open/v1/meta", std::nullopt},
        {M::Get, "/apikey.php/x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(required_scope_for_path(c.method, c.path), c.expected) << http::method_name(c.method) << " " << c.path;
}

// Being mapped is not enough: the room schedule is refused, though other reads under /api/rooms
// have a scope. The session route is refused because the map has no entry for it.
TEST(ScopeMap, SharedReadsAreTheMappedReadsOutsidePersonalViews) {
    EXPECT_TRUE(is_shared_read_route(http::Method::Get, "/api/ta/daily"));
    EXPECT_TRUE(is_shared_read_route(http::Method::Head, "/api/users"));
    EXPECT_FALSE(is_shared_read_route(http::Method::Post, "/api/ta/daily/recompute"));
    EXPECT_FALSE(is_shared_read_route(http::Method::Get, "/api/notifications"));
    EXPECT_FALSE(is_shared_read_route(http::Method::Get, "/api/rooms/4/schedule"));
    EXPECT_FALSE(is_shared_read_route(http::Method::Get, "/api/session"));
}

// The result is an optional that holds a value, so j("null") is a JSON null that was sent, as
// distinct from std::nullopt for a field left out.
std::optional<Json> j(const char* text) { return Json::parse(text); }

TEST(ExtraJson, OnlyObjectsOfAtMost64KiBInTheirCompactFormPass) {
    EXPECT_EQ(validate_extra_json(std::nullopt).value(), std::nullopt);
    EXPECT_EQ(validate_extra_json(j("null")).value(), std::nullopt);
    EXPECT_EQ(validate_extra_json(j("{}")).value(), "{}");
    // The returned text is rewritten without spaces and with its keys sorted, so equal objects
    // give equal texts.
    EXPECT_EQ(validate_extra_json(j(R"({ "b" : 1 ,  "a" : [ 1 , 2 ] })")).value(), R"({"a":[1,2],"b":1})");
    // The second entry is a JSON string whose content is {}; it is refused because the type is
    // judged, not the text inside.
    for (const char* bad : {"[]", R"("{}")", "1", "true"})
        EXPECT_EQ(validate_extra_json(j(bad)).error().code, "INVALID_EXTRA_JSON") << bad;
    // {"k":"…"} is 8 bytes around the text.
    Json exact = {{"k", std::string(kMaxExtraJsonBytes - 8, 'x')}};
    // The limit is inclusive: 8 bytes of frame and the maximum less 8 make exactly the maximum,
    // which passes.
    EXPECT_EQ(validate_extra_json(exact).value()->size(), kMaxExtraJsonBytes);
    // One more character gives 8 + (maximum - 7), one byte over the limit.
    Json over = {{"k", std::string(kMaxExtraJsonBytes - 7, 'x')}};
    auto refused = validate_extra_json(over);
    EXPECT_EQ(refused.error().code, "EXTRA_JSON_TOO_LARGE");
    EXPECT_EQ(refused.error().message, "extra_json 扩展字段大小不能超过 64 KB");
    EXPECT_EQ(default_extra_json_text(std::nullopt), "{}");
    EXPECT_EQ(default_extra_json_text(std::string(R"({"a":1})")), R"({"a":1})");
}

TEST(ExtraJson, StoredTextsAlwaysReadAsAnObject) {
    // Reading is lenient where validation is strict: arrays, numbers and broken text all become an
    // empty object, so a bad stored value cannot make a read fail.
    for (const char* empty : {"", "  ", "{}", " {} ", "[1]", "7", "not json", "\"x\""})
        EXPECT_EQ(parse_stored_extra_json(empty), Json::object()) << empty;
    EXPECT_EQ(parse_stored_extra_json(R"( {"a":1} )"), Json({{"a", 1}}));
}

// When both seconds and error are empty, the input is accepted and means that no time was given.
struct TimeCase {
    const char* json;
    std::optional<std::int64_t> seconds;
    std::string error;  // "" when it passes
};

TEST(FlexibleTimestamp, AcceptsSecondsMillisecondsAndDateTimeTexts) {
    const std::string range = "时间戳超出合理范围（2000-01-01 至 2100-01-01）";
    const std::string format = "时间格式无效（支持 Unix 秒、Unix 毫秒、RFC3339 或 YYYY-MM-DD HH:MM:SS）";
    // Texts without a zone are read as UTC+8, so 08:00 on that day in the cases below is this same
    // instant.
    const std::int64_t march = 1772323200;  // 2026-03-01T00:00:00Z
    // Both range ends are inclusive, and fractions and milliseconds are dropped: 1772323200999
    // gives 1772323200. A fraction is accepted in a JSON number but not in a text. The range does
    // not apply to date-time texts: 1999-12-31 23:59:59 at UTC+8 lies 28800 + 1 seconds before the
    // lower bound and still passes. Values too large for 64-bit signed integers must give the
    // range error and not wrap round.
    const TimeCase cases[] = {
        {"null", std::nullopt, ""},
        {R"("  ")", std::nullopt, ""},
        {"1772323200", march, ""},
        {R"("1772323200")", march, ""},
        {R"("+1772323200")", march, ""},
        {"1772323200999", march, ""},
        {"1772323200.9", march, ""},
        {"946684800", 946684800, ""},
        {"4102444800", 4102444800, ""},
        {"946684799", std::nullopt, range},
        {"4102444801", std::nullopt, range},
        {"0", std::nullopt, range},
        {"-1", std::nullopt, range},
        {"9999999999", std::nullopt, range},
        {"10000000000", std::nullopt, range},
        {"18446744073709551615", std::nullopt, range},
        {"1e300", std::nullopt, range},
        {R"("1772323200.5")", std::nullopt, format},
        {R"("2026-03-01 08:00:00")", march, ""},
        {R"("2026-03-01T08:00:00")", march, ""},
        {R"("2026-03-01T08:00:00+08:00")", march, ""},
        {R"("2026-03-01T00:00:00Z")", march, ""},
        {R"("2026-03-01T00:00:00.123Z")", march, ""},
        {R"("2026-03-01 08:00")", march, ""},
        {R"("2026-03-01T08:00")", march, ""},
        {R"("1999-12-31 23:59:59")", 946684800 - 28801, ""},
        {R"("2026/03/01 08:00:00")", std::nullopt, format},
        {R"("2026-02-30 08:00:00")", std::nullopt, format},
        {R"("+")", std::nullopt, format},
        {"true", std::nullopt, format},
        {"[1]", std::nullopt, format},
    };
    for (const auto& c : cases) {
        auto got = parse_flexible_timestamp(Json::parse(c.json));
        if (c.error.empty()) {
            // The result must be known to hold a value before it is dereferenced, hence ASSERT. It
            // ends the whole test, so the cases after a failing one are not run.
            ASSERT_TRUE(got) << c.json << ": " << got.error().message;
            // The value inside the result is itself an optional, so an accepted blank compares
            // equal to nullopt.
            EXPECT_EQ(*got, c.seconds) << c.json;
        } else {
            ASSERT_FALSE(got) << c.json;
            EXPECT_EQ(got.error().code, "INVALID_TIMESTAMP");
            EXPECT_EQ(got.error().message, c.error) << c.json;
        }
    }
    EXPECT_EQ(parse_flexible_timestamp(std::nullopt).value(), std::nullopt);
}

TEST(OpenEnvelope, FailuresCarryExactlyCodeErrorAndOk) {
    auto r = open_failure_response({403, "API_KEY_DISABLED", "该 API Key 已被停用"});
    EXPECT_EQ(r.status, 403);
    // The body is compared as text, which fixes the order of the keys as well as their number.
    EXPECT_EQ(r.body, R"({"code":"API_KEY_DISABLED","error":"该 API Key 已被停用","ok":false})");
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(599), "");
    // A status without a standard phrase gives an empty one, and this variant puts a fixed word in
    // its place so that the result is not blank.
    EXPECT_EQ(reason_or_http_error(599), "HTTP_ERROR");
}

TEST(OpenApiDescription, TheServerIsTheAddressTheCallerUsed) {
    EXPECT_EQ(openapi_server_url(headers({{"Host", "10.1.2.3:3281"}})), "http://10.1.2.3:3281");
    // Forwarded values take precedence over Host, and the scheme is http when none is forwarded.
    EXPECT_EQ(openapi_server_url(headers({{"Host", "a:1"}, {"x-forwarded-proto", "https"}, {"x-forwarded-host", "kq.example.com"}})),
              "https://kq.example.com");
    // A scheme without a host cannot form an address, so the relative "/" is given.
    EXPECT_EQ(openapi_server_url(headers({{"x-forwarded-proto", "https"}})), "/");
    EXPECT_EQ(openapi_server_url(headers({{"Host", "h//"}})), "http://h");
    // A forwarded host that is not ASCII leads to "/" and not back to the valid Host header.
    EXPECT_EQ(openapi_server_url(headers({{"Host", "a"}, {"x-forwarded-host", "\xe4\xb8\xad"}})), "/");
    EXPECT_EQ(openapi_server_url(headers({})), "/");
}

TEST(OpenApiDescription, TheTemplateHasItsFortyEightOperations) {
    const Json& doc = openapi_template();
    EXPECT_EQ(doc["openapi"], "3.1.0");
    EXPECT_EQ(doc["info"]["version"], "1.5.0");
    // The template is shared by all callers, while the server address depends on each request's
    // headers, so it must not be fixed here.
    EXPECT_FALSE(doc.contains("servers"));
    int operations = 0;
    // Each member of a path item counts as one operation, so an entry shared by a whole path, such
    // as "parameters", would raise the total too.
    for (const auto& [path, item] : doc["paths"].items()) operations += static_cast<int>(item.size());
    // 45, with the PATCH of a department and of an employee and the employee resolve.
    EXPECT_EQ(operations, 48);
    // In OpenAPI an empty security list on an operation lifts the general requirement, so the
    // description can be fetched without a key.
    EXPECT_EQ(doc["paths"]["/api/open/v1/openapi.json"]["get"]["security"], Json::array());
    EXPECT_EQ(doc["components"]["schemas"].size(), 8u);
    const std::string& guide = integration_guide();
    EXPECT_NE(guide.find("\r\n"), std::string::npos);
    // The first line feed must directly follow a carriage return, which shows that the guide's
    // first line ends in CRLF.
    EXPECT_EQ(guide.find("\n", 0) - 1, guide.find("\r\n"));
}

}  // namespace
}  // namespace tessaro::open_api
