/*
 * Reads the session token and the host from request headers, and builds the tokens, cookie values
 * and throttle keys that sign-in needs. session_token tries the cookie and then the Bearer header;
 * neither parser looks the token up, so a result is only a candidate until the identity query
 * accepts it. The functions keep no state between calls, but session_cookie_header also consults
 * the environment.
 */
#include "core/auth/session_token.hpp"

#include "core/encoding.hpp"
#include "core/env.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace tessaro::auth {

std::optional<std::string> session_token_from_cookie(const http::Headers& headers) {
    auto value = http::usable_header(headers, "cookie");
    if (!value) return std::nullopt;
    // Must stay equal to kSessionCookie plus "=", since session_cookie_header writes the name from
    // that constant.
    static constexpr std::string_view kPrefix = "ruvodev_session=";
    std::string_view rest = *value;
    while (true) {
        auto semi = rest.find(';');
        // In "a=1; ruvodev_session=abc" the second piece starts with a blank, which would hide the
        // prefix if it were not trimmed.
        std::string_view piece = text::trim(rest.substr(0, semi));
        if (piece.starts_with(kPrefix)) {
            std::string_view token = piece.substr(kPrefix.size());
            if (token.empty()) return std::nullopt;
            return std::string(token);
        }
        if (semi == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(semi + 1);
    }
}

std::optional<std::string> session_token_from_bearer(const http::Headers& headers) {
    auto value = http::usable_header(headers, "authorization");
    if (!value) return std::nullopt;
    std::string_view v = text::trim(*value);
    if (v.size() < 7 || !(v.starts_with("Bearer ") || v.starts_with("bearer "))) return std::nullopt;
    std::string_view token = text::trim(v.substr(7));
    // 64 digits is the length new_session_token produces, two times 32; the cookie's value is not
    // held to this form.
    if (token.size() != 64) return std::nullopt;
    for (char c : token)
        if (text::hex_digit_value(c) < 0) return std::nullopt;
    return std::string(token);
}

std::optional<std::string> session_token(const http::Headers& headers) {
    if (auto t = session_token_from_cookie(headers)) return t;
    return session_token_from_bearer(headers);
}

std::string new_session_token() { return encoding::new_uuid_v4_hex() + encoding::new_uuid_v4_hex(); }

std::string session_cookie_header(std::string_view token, std::uint64_t seconds, const http::Headers& headers) {
    bool secure = false;
    if (auto proto = http::usable_header(headers, "x-forwarded-proto")) {
        std::string first = text::to_lower_ascii(text::trim(proto->substr(0, proto->find(','))));
        secure = first == "https";
    }
    // Reached also when the proxy header says "http", so the environment flag can still turn
    // Secure on.
    if (!secure) {
        auto flag = env::raw("RUVODEV_SECURE_COOKIE");
        secure = flag && *flag == "1";
    }
    std::string out = std::string(kSessionCookie) + "=" + std::string(token) +
                      "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" + std::to_string(seconds);
    if (secure) out += "; Secure";
    return out;
}

std::optional<std::string> normalize_host(std::string_view t) {
    t = text::trim(t.substr(0, t.find(',')));
    if (t.empty()) return std::nullopt;
    // Brackets mark an IPv6 literal, whose own colons must not be taken for the port: "[::1]:8080"
    // gives "::1", while "Example.com:8080" is cut at the colon and gives "example.com".
    if (t.front() == '[') {
        t.remove_prefix(1);
        t = t.substr(0, t.find(']'));
    } else {
        t = t.substr(0, t.find(':'));
    }
    std::string host = text::to_lower_unicode(text::trim(t));
    if (host.empty()) return std::nullopt;
    return host;
}

std::optional<std::string> forwarded_host(const http::Headers& headers) {
    std::string_view name = headers.contains("x-forwarded-host") ? "x-forwarded-host" : "host";
    auto v = http::usable_header(headers, name);
    if (!v) return std::nullopt;
    return normalize_host(*v);
}

std::string login_attempt_key(std::optional<std::int32_t> org_num, std::string_view login_name) {
    std::string name = text::to_lower_unicode(text::trim(login_name));
    // The prefixes keep attempts with and without an organisation apart: " Alice " hashes
    // "org:7:alice" for organisation 7 and "auto:alice" without one.
    return sha256_hex(org_num ? "org:" + std::to_string(*org_num) + ":" + name : "auto:" + name);
}

bool is_printable_text(std::string_view t) { return !t.empty() && t.size() <= 255 && !text::has_control_character(t); }

}  // namespace tessaro::auth
