/*
 * Collects candidate origins from the stored site setting, two environment variables and the
 * request headers, and passes each through normalize_origin, so that every source ends in the same
 * canonical form or counts as absent. The precedence is stored, then environment, then headers.
 * resolve_public_origin stops at the first usable one and refuses a private host taken from
 * headers. get_public_origin evaluates all sources, reports a private header origin as effective
 * with a flag, and passes a database error on. Nothing is cached: each call reads the database,
 * environment or headers afresh.
 */
#include "core/public_origin/public_origin.hpp"

#include <arpa/inet.h>

#include "core/env.hpp"
#include "core/public_origin/origin_url.hpp"
#include "core/text.hpp"

namespace tessaro::public_origin {

namespace {

// The row with the highest id wins. If its value is blank the result is null, and an older
// non-blank row is not consulted, so storing a blank value switches the setting off.
constexpr std::string_view kSelectStoredOrigin =
    "SELECT nullif(btrim(value), '') FROM vorn_common.think_config WHERE org_num = $1 AND name = $2 "
    "ORDER BY id DESC LIMIT 1";
constexpr std::string_view kSettingName = "site_public_origin";
// Measured on the input after trimming, not on the origin built from it.
constexpr std::size_t kMaxOriginBytes = 256;

bool private_ipv4(const in_addr& a) {
    std::uint32_t ip = ntohl(a.s_addr);
    auto in = [&](std::uint32_t net, int bits) { return (ip >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) || in(0xAC100000, 12) ||
           in(0xC0A80000, 16) || ip == 0;
}

bool private_ipv6(const in6_addr& a) {
    static const in6_addr kAny{}, kLoopback = IN6ADDR_LOOPBACK_INIT;
    if (std::equal(a.s6_addr, a.s6_addr + 16, kAny.s6_addr) || std::equal(a.s6_addr, a.s6_addr + 16, kLoopback.s6_addr))
        return true;
    // Masking the low bit accepts fc00::/7 (0xFD & 0xFE is 0xFC); the second test accepts
    // link-local fe80::/10, second bytes 0x80 to 0xBF.
    return (a.s6_addr[0] & 0xFE) == 0xFC || (a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0x80);
}

std::optional<std::string> origin_from_env(const char* name) {
    auto value = env::text(name);
    if (!value) return std::nullopt;
    // A value that is set but invalid gives none, just like an unset one, so the caller goes on to
    // the next variable.
    return normalize_origin(*value);
}

}  // namespace

std::optional<std::string> normalize_origin(std::string_view text) {
    std::string_view t = text::trim(text);
    while (t.ends_with('/')) t.remove_suffix(1);
    if (t.empty() || t.size() > kMaxOriginBytes || text::has_control_character(t)) return std::nullopt;
    auto url = parse_url(t);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->has_host || url->has_credentials ||
        !url->root_path_only)
        return std::nullopt;
    // An IPv6 host comes already in brackets, so appending ":port" stays unambiguous.
    std::string origin = url->scheme + "://" + url->host;
    if (url->port) origin += ":" + std::to_string(*url->port);
    return origin;
}

bool is_private_origin(std::string_view text) {
    auto url = parse_url(text);
    if (!url || !url->has_host) return false;
    // The brackets of an IPv6 host must go, because inet_pton accepts only the bare address.
    std::string host = url->host;
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(host.begin());
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
    host = text::to_lower_ascii(host);
    // The leading dot in the suffixes keeps a name such as "mylocal" from matching. Names are
    // judged by their text alone; no lookup is made, so a public-looking name that resolves to a
    // private address counts as not private.
    if (host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local")) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return private_ipv4(v4);
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return private_ipv6(v6);
    return false;
}

std::optional<std::string> first_header_item(const http::Headers& headers, std::string_view name) {
    auto value = http::usable_header(headers, name);
    if (!value) return std::nullopt;
    // Without a comma, find gives npos and substr takes the whole value. "https, http" yields
    // "https"; an empty first item yields none rather than the second item.
    std::string_view item = text::trim(value->substr(0, value->find(',')));
    if (item.empty()) return std::nullopt;
    return std::string(item);
}

std::optional<std::string> forwarded_origin(const http::Headers& headers) {
    std::string scheme = "http";
    if (auto proto = first_header_item(headers, "x-forwarded-proto"); proto && http::iequals(*proto, "https"))
        scheme = "https";
    // Host is consulted only when the forwarded host is missing or empty. A forwarded host that is
    // present but malformed makes the result none, with no second try.
    auto host = first_header_item(headers, "x-forwarded-host");
    if (!host) host = first_header_item(headers, "host");
    if (!host) return std::nullopt;
    return normalize_origin(scheme + "://" + *host);
}

std::optional<std::pair<std::string, std::string>> env_public_origin() {
    for (const char* name : {"RUVODEV_PUBLIC_ORIGIN", "RUVODEV_LCD_PUBLIC_ORIGIN"})
        if (auto origin = origin_from_env(name)) return std::pair{*origin, std::string(name)};
    return std::nullopt;
}

Result<std::optional<std::string>> load_site_public_origin(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto row, pool.query_opt<std::optional<std::string>>(kSelectStoredOrigin, org_num, kSettingName));
    // No row and a null value both mean that nothing is stored; a stored text that
    // normalize_origin refuses ends the same way.
    if (!row || !*row) return std::optional<std::string>();
    return normalize_origin(**row);
}

std::optional<std::string> resolve_public_origin(const db::DbPool& pool, std::int32_t org_num,
                                                 const http::Headers& headers) {
    // A stored or configured origin counts even when its host is private; only one derived from the
    // request is dropped for it, since such a host cannot be reached from outside.
    if (auto stored = load_site_public_origin(pool, org_num); stored && *stored) return **stored;
    if (auto env = env_public_origin()) return env->first;
    if (auto detected = forwarded_origin(headers); detected && !is_private_origin(*detected)) return detected;
    return std::nullopt;
}

Result<Json> get_public_origin(const db::DbPool& pool, std::int32_t org_num, const http::Headers& headers,
                               bool can_manage) {
    TRY(std::optional<std::string> configured, load_site_public_origin(pool, org_num));
    auto env = env_public_origin();
    auto detected = forwarded_origin(headers);

    // The same precedence as resolve_public_origin, but a private detected origin stays effective
    // here, so the two can differ: the answer may name a header origin that link building drops.
    std::string effective, source = "none";
    if (configured) {
        effective = *configured;
        source = "db";
    } else if (env) {
        effective = env->first;
        source = "env";
    } else if (detected) {
        effective = *detected;
        source = "header";
    }
    // Shown as received, without normalisation, so it can be filled even when detected_origin is
    // empty.
    std::string raw_host;
    if (auto host = http::usable_header(headers, "host")) raw_host = *host;

    return Json{{"configured_origin", configured.value_or("")},
                {"env_origin", env ? env->first : ""},
                {"env_var_name", env ? env->second : ""},
                {"detected_origin", detected.value_or("")},
                {"effective_origin", effective},
                {"effective_source", source},
                {"is_private", !effective.empty() && is_private_origin(effective)},
                {"forwarded_proto", first_header_item(headers, "x-forwarded-proto").value_or("")},
                {"forwarded_host", first_header_item(headers, "x-forwarded-host").value_or("")},
                {"raw_host", raw_host},
                {"can_manage", can_manage}};
}

}  // namespace tessaro::public_origin
