/*
 * Reads environment variables anew at each call, as checked text, raw bytes or unsigned numbers.
 * The numeric readers go through text(), so a missing variable, invalid UTF-8 and a malformed
 * number all end as nullopt there; read_text alone tells the first two apart.
 */
#include "core/env.hpp"

#include <cstdlib>
#include <limits>

#include "core/text.hpp"

namespace tessaro::env {

TextValue read_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return {};
    std::string s(v);
    if (!text::is_valid_utf8(s)) return {TextState::NotUnicode, {}};
    return {TextState::Present, std::move(s)};
}

std::optional<std::string> text(const char* name) {
    auto v = read_text(name);
    if (v.state != TextState::Present) return std::nullopt;
    return std::move(v.value);
}

std::optional<std::string> raw(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::uint64_t> parse_unsigned(const std::string& value, std::uint64_t max) {
    std::string_view s = text::trim(value);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so n cannot wrap. With max 4294967295 and n 429496729, digit 5
        // passes and digit 6 is refused, since (max - 6) / 10 is 429496728. max must be at least
        // 9, or max - digit would wrap.
        if (n > (max - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

std::optional<std::uint32_t> unsigned32(const char* name) {
    auto v = text(name);
    if (!v) return std::nullopt;
    auto n = parse_unsigned(*v, std::numeric_limits<std::uint32_t>::max());
    if (!n) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::optional<std::uint64_t> unsigned64(const char* name) {
    auto v = text(name);
    if (!v) return std::nullopt;
    return parse_unsigned(*v, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace tessaro::env
