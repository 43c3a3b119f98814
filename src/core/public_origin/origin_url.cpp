/*
 * Splits an address into scheme, credentials flag, host and port, and notes whether anything
 * beyond the root path follows. The parser cleans the input, reads the scheme, then cuts off the
 * authority and takes it apart from the user info to the port. Special schemes get looser slashes
 * and their own host parser, while others keep their host as written unless it is bracketed IPv6.
 * File addresses and those without "//" return early with only the scheme fields filled.
 */
#include "core/public_origin/origin_url.hpp"

#include <vector>

#include "core/public_origin/url_host.hpp"
#include "core/text.hpp"

namespace tessaro::public_origin {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// A dot may also be written as "%2e" in either case, so the text is lowered before the spellings
// are compared.
bool is_dot_segment(std::string_view s) {
    std::string lower = text::to_lower_ascii(s);
    return lower == "." || lower == "%2e" || lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path, query and fragment after a special URL's host: true when they amount to the root path
// alone (dot segments fold away at the root).
bool root_path_only(std::string_view rest) {
    if (rest.empty()) return true;
    if (rest.find_first_of("?#") != std::string_view::npos) return false;
    std::string path(rest);
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.front() != '/') return false;
    // No folding is done: "/./.." passes because both segments are dots, while "/a/.." fails on
    // "a" although it would fold to the root.
    auto segments = text::split(std::string_view(path).substr(1), '/');
    if (segments.size() == 1 && segments[0].empty()) return true;
    for (auto s : segments)
        if (!is_dot_segment(s)) return false;
    return true;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view input) {
    // Leading and trailing C0 controls and blanks are dropped, tabs and line ends anywhere.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    // The views taken below point into this copy, so whatever goes into the result must be copied
    // out of it.
    std::string s;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') s += c;

    auto colon = s.find(':');
    if (colon == std::string::npos || colon == 0 || !is_alpha(s[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i)
        if (!is_alpha(s[i]) && !is_digit(s[i]) && s[i] != '+' && s[i] != '-' && s[i] != '.') return std::nullopt;

    ParsedUrl url;
    url.scheme = text::to_lower_ascii(std::string_view(s).substr(0, colon));
    // The file scheme has no default port and must be named apart from the port table.
    url.special = default_port(url.scheme).has_value() || url.scheme == "file";
    std::string_view rest = std::string_view(s).substr(colon + 1);

    if (url.scheme == "file") return url;  // no origin host worth testing
    if (url.special) {
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
    } else {
        return url;  // an opaque path: no host
    }

    // A backslash ends the authority for special schemes only; elsewhere it stays part of the host
    // text.
    auto end = rest.find_first_of(url.special ? "/\\?#" : "/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view after = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last "@" divides user info from host, so "a@b@host" gives the host "host". An empty user
    // info or a lone ":" does not count as credentials.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        url.has_credentials = !userinfo.empty() && userinfo != ":";
        authority.remove_prefix(at + 1);
    }

    // Colons inside brackets belong to an IPv6 address: in "[::1]:8080" the port's colon is the
    // one at index 5.
    bool in_brackets = false;
    std::size_t port_at = std::string_view::npos;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        if (authority[i] == ':' && !in_brackets) {
            port_at = i;
            break;
        }
    }
    std::string_view host_text = authority.substr(0, port_at);
    if (port_at != std::string_view::npos) {
        std::string_view digits = authority.substr(port_at + 1);
        if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        if (!digits.empty()) {
            std::uint64_t n = 0;
            for (char c : digits) {
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
                // Testing after each digit keeps `n` from overflowing however long the text is,
                // and still lets leading zeros through, as in "00080" for 80.
                if (n > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) != static_cast<std::uint16_t>(n)) url.port = static_cast<std::uint16_t>(n);
        }
    }

    if (url.special) {
        auto host = parse_special_host(host_text);
        if (!host) return std::nullopt;
        url.host = *host;
        url.has_host = true;
        url.root_path_only = root_path_only(after);
    } else {
        if (!host_text.empty() && host_text.front() == '[') {
            // This also refuses a lone "[", so the subtraction of 2 below cannot wrap around.
            if (host_text.back() != ']') return std::nullopt;
            auto v6 = parse_ipv6(host_text.substr(1, host_text.size() - 2));
            if (!v6) return std::nullopt;
            url.host = *v6;
        } else {
            url.host = std::string(host_text);
        }
        url.has_host = !url.host.empty();
        url.root_path_only = after.empty() || after == "/";
    }
    return url;
}

}  // namespace tessaro::public_origin
