#include "core/http/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace tessaro::http {

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes that starts at s[i] (shortest
// form, no surrogates, at most U+10FFFF), or 0 when the bytes there are not one.
std::size_t utf8_sequence(const unsigned char* s, std::size_t left) {
    auto continuation = [&](std::size_t k) { return (s[k] & 0xC0) == 0x80; };
    unsigned char c = s[0];
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && continuation(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !continuation(1) || !continuation(2)) return 0;
        if (c == 0xE0 && s[1] < 0xA0) return 0;  // overlong
        if (c == 0xED && s[1] > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if (c == 0xF0 && s[1] < 0x90) return 0;  // overlong
        if (c == 0xF4 && s[1] > 0x8F) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

constexpr char kHex[] = "0123456789abcdef";

// Whether none of the 8 bytes of `w` needs more than a copy: no byte of 0x80 and above (UTF-8 to
// check), below 0x20 (control characters), '"' or '\\'. The usual tests for a zero byte: exact as
// to whether there is one, which is all that is asked.
bool all_plain(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    std::uint64_t below_space = (w - ones * 0x20) & ~w;  // exact once no byte has its high bit set
    std::uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
    std::uint64_t quote = (q - ones) & ~q, backslash = (b - ones) & ~b;
    return ((w | below_space | quote | backslash) & high) == 0;
}

// Writes the quoted, escaped text of `s` at `p`, which has room for 6 bytes per byte of `s` and the
// quotes. Returns the end, or nullptr when `s` holds bytes that are not UTF-8.
char* escaped(char* p, std::string_view s) {
    const auto* in = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    *p++ = '"';
    std::size_t i = 0;
    while (i < n) {
        // The longest run that needs no escape: printable ASCII and whole UTF-8 sequences.
        std::size_t run = i;
        while (run < n) {
            if (n - run >= 8) {
                std::uint64_t w;
                std::memcpy(&w, in + run, 8);
                if (all_plain(w)) {
                    run += 8;
                    continue;
                }
            }
            unsigned char c = in[run];
            if (c < 0x80) {
                if (c < 0x20 || c == '"' || c == '\\') break;
                ++run;
            } else {
                std::size_t len = utf8_sequence(in + run, n - run);
                if (len == 0) return nullptr;
                run += len;
            }
        }
        std::memcpy(p, in + i, run - i);
        p += run - i;
        i = run;
        if (i == n) break;
        unsigned char c = in[i++];
        *p++ = '\\';
        switch (c) {
            case '"': *p++ = '"'; break;
            case '\\': *p++ = '\\'; break;
            case '\b': *p++ = 'b'; break;
            case '\f': *p++ = 'f'; break;
            case '\n': *p++ = 'n'; break;
            case '\r': *p++ = 'r'; break;
            case '\t': *p++ = 't'; break;
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = kHex[c >> 4];
                *p++ = kHex[c & 0xF];
        }
    }
    *p++ = '"';
    return p;
}

// Bytes that are not UTF-8: the document writer's own replacement is the rule.
std::string replaced(std::string_view s) {
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

JsonText::JsonText(std::string& out, std::size_t expected) : out_(out) {
    p_ = end_ = out_.data() + out_.size();
    ensure(expected);
}

void JsonText::grow(std::size_t n) {
    std::size_t used = static_cast<std::size_t>(p_ - out_.data());
    std::size_t want = std::max({used + n, out_.size() * 2, std::size_t{256}});
    // The bytes past `used` are written before they count: no need to clear them first.
    out_.resize_and_overwrite(want, [](char*, std::size_t size) { return size; });
    p_ = out_.data() + used;
    end_ = out_.data() + out_.size();
}

void JsonText::finish() {
    std::size_t used = static_cast<std::size_t>(p_ - out_.data());
    out_.resize(used);
    p_ = end_ = out_.data() + used;
}

void JsonText::key(std::string_view name) {
    ensure(name.size() + 4);
    if (need_comma_) *p_++ = ',';
    *p_++ = '"';
    put(name.data(), name.size());
    *p_++ = '"';
    *p_++ = ':';
    need_comma_ = false;
}

void JsonText::string(std::string_view s) {
    ensure(s.size() * 6 + 2);
    if (char* end = escaped(p_, s)) {
        p_ = end;
        return;
    }
    std::string text = replaced(s);
    ensure(text.size());
    put(text.data(), text.size());
}

void JsonText::value(std::string_view s) {
    comma(0);
    string(s);
}

void JsonText::value(double d) {
    comma(64);
    if (!std::isfinite(d)) {
        put("null", 4);
        return;
    }
    p_ = nlohmann::detail::to_chars(p_, p_ + 64, d);
}

void JsonText::raw(std::string_view json) {
    comma(json.size());
    put(json.data(), json.size());
}

void JsonText::integer(std::int64_t v) { p_ = std::to_chars(p_, p_ + 24, v).ptr; }

void JsonText::unsigned_integer(std::uint64_t v) { p_ = std::to_chars(p_, p_ + 24, v).ptr; }

void JsonText::append_string(std::string& out, std::string_view s) {
    JsonText j(out, s.size() + 2);
    j.string(s);
}

}  // namespace tessaro::http
