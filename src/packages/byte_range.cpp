/*
 * Turns a Range header into inclusive, zero-based positions within a file of known size. No header
 * selects the whole file; a header that is malformed or selects nothing gives none.
 */
#include "packages/byte_range.hpp"

#include <algorithm>
#include <string>

#include "core/http/readers.hpp"

namespace tessaro::packages {

namespace {

// A signed 64-bit decimal: an optional sign, then digits and nothing else.
std::optional<std::int64_t> bound(std::string_view text) {
    std::int64_t v = 0;
    std::string err;
    if (!http::text_parse::parse_integer(text, v, err)) return std::nullopt;
    return v;
}

bool visible_ascii_or_tab(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

}  // namespace

std::optional<ByteRange> parse_byte_range(const std::string* header, std::int64_t size) {
    if (!header) return ByteRange{0, size - 1, false};
    std::string_view v = *header;
    if (!visible_ascii_or_tab(v) || v.size() < 6 || !v.starts_with("bytes=")) return std::nullopt;
    std::string_view spec = v.substr(6);
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    // Splitting at the first dash means the start can hold no minus sign, so it is not negative.
    std::string_view first = spec.substr(0, dash), last = spec.substr(dash + 1);
    if (first.empty()) {
        auto n = bound(last);
        if (!n) return std::nullopt;
        // For 1000 bytes, "bytes=-500" gives 500 to 999 and "bytes=-2000" the whole file. A zero
        // or negative count, or an empty file, clamps to 0 and is refused.
        std::int64_t length = std::clamp<std::int64_t>(*n, 0, size);
        if (length == 0) return std::nullopt;
        return ByteRange{size - length, size - 1, true};
    }
    auto start = bound(first);
    if (!start) return std::nullopt;
    std::int64_t end = size - 1;
    if (!last.empty()) {
        auto e = bound(last);
        if (!e) return std::nullopt;
        end = std::min(*e, size - 1);
    }
    // Refuses reversed ranges, starts beyond the file, and an empty file, whose end is -1.
    if (*start > end) return std::nullopt;
    return ByteRange{*start, end, true};
}

}  // namespace tessaro::packages
