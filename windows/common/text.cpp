/*
 * Converts, pads, limits and compares UTF-16 texts without any platform call; results are new
 * values, so no state is shared.
 */
#include "common/text.hpp"

namespace vorn {

Text ascii(std::string_view s) {
    Text out;
    out.reserve(s.size());
    // The unsigned type keeps byte 0xE9 as 0x00E9; a signed char would widen to 0xFFE9.
    for (unsigned char c : s) out.push_back(static_cast<char16_t>(c));
    return out;
}

std::string narrow_ascii(TextView s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

Text decimal(std::uint64_t value) { return ascii(std::to_string(value)); }

Text two_digits(std::uint64_t value) {
    Text digits = decimal(value);
    return digits.size() < 2 ? u"0" + digits : digits;
}

std::optional<Text> fitting(Text text, std::size_t capacity) {
    // The terminating zero takes one unit: with capacity 260, 259 units fit and 260 do not.
    if (capacity == 0 || text.size() >= capacity) return std::nullopt;
    return text;
}

Text clipped(Text text, std::size_t capacity) {
    if (capacity == 0) return {};
    if (text.size() >= capacity) text.resize(capacity - 1);
    return text;
}

namespace {
char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }
}  // namespace

bool equals_ignore_case(TextView a, TextView b) {
    if (a.size() != b.size()) return false;
    // Equal lengths, checked above, keep b[i] in range.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

}  // namespace vorn
