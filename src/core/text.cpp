/*
 * Walks text as UTF-8, one code point at a time. One strict check of the byte sequence at a
 * position underlies the validity test, the repair and the decoder, and through the decoder also
 * trimming, the control-character search and Unicode lower-casing. A malformed byte moves such a
 * walk on by one byte, so it ends on whatever input it gets. The only shared state is a C library
 * locale, created on first use, that classifies and lower-cases characters beyond ASCII.
 */
#include "core/text.hpp"

#include <clocale>
#include <cwctype>

#include <locale.h>

namespace tessaro::text {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // The position must lie inside the text: this read is not checked, and every caller loops
    // while i is below the size.
    unsigned char c = byte(i);
    std::size_t left = s.size() - i;
    if (c < 0x80) return 1;
    auto cont = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
    // C0 and C1 are no leads, since they could only spell code points below 0x80 in two bytes.
    // Testing the remaining length before the continuation bytes keeps a sequence cut off at the
    // end from being read past it.
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
        // The second byte decides the range: E0 9F BF would give U+07FF, which fits two bytes, and
        // ED A0 80 would give U+D800, half of a surrogate pair.
        unsigned char c1 = byte(i + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
        if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        unsigned char c1 = byte(i + 1);
        if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
        if (c == 0xF4 && c1 >= 0x90) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string make_valid_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = sequence_length(s, i);
        if (n == 0) {
            // One U+FFFD stands for each bad byte, not for each run: a truncated E2 82 yields two.
            // The walk resumes at the very next byte, so a valid character after a bad one is
            // kept.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Takes the payload bits of the lead byte and six bits from each continuation byte: E2 82 AC gives
// 0x2000 | 0x80 | 0x2C = U+20AC. The caller must keep i below the size.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    std::size_t n = sequence_length(s, i);
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    char32_t c;
    switch (n) {
        case 1: c = b(0); break;
        case 2: c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
        case 3: c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
        case 4: c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
        // Advancing by one byte even on failure is what lets the loops of the callers finish. A
        // U+FFFD really present in the text returns the same value but advances i by three.
        default: ++i; return 0xFFFD;
    }
    i += n;
    return c;
}

// The inverse of next_code_point, choosing the shortest form by the limits 0x80, 0x800 and
// 0x10000: U+20AC becomes E2 82 AC. The value is not checked, so it has to be a Unicode scalar
// value for the output to stay valid UTF-8.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The result points into the argument and must not outlive it. Text made only of white space gives
// an empty view, because the first loop then moves begin to the end.
std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t i = begin;
        if (!is_unicode_whitespace(next_code_point(s, i))) break;
        begin = i;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t i = start;
        // The decoded character must also reach exactly to end. In a blank followed by a stray
        // 0x80, the step back lands on the blank but decoding stops one byte short, so both bytes
        // stay.
        if (!is_unicode_whitespace(next_code_point(s, i)) || i != end) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string trimmed(std::string_view s) { return std::string(trim(s)); }

// Decodes instead of testing bytes, because 0x80 to 0x9F also occur as continuation bytes: "À" is
// C3 80 and holds no control character.
bool has_control_character(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = next_code_point(s, i);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

// The C.UTF-8 locale carries the Unicode character tables of the C library.
locale_t utf8_locale() {
    // Created once and kept for the life of the process. It is null when the C library lacks this
    // locale; then no character beyond ASCII counts as alphanumeric, and lower-casing leaves such
    // characters as they are.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return utf8;
}

}  // namespace

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    locale_t utf8 = utf8_locale();
    return utf8 && iswalnum_l(static_cast<wint_t>(c), utf8);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    while (true) {
        auto at = s.find(sep);
        // With no separator left, at is npos and substr takes the whole rest. So an empty text
        // gives one empty piece, and "a," gives "a" and "".
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

std::string to_lower_unicode(std::string_view s) {
    locale_t utf8 = utf8_locale();
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = next_code_point(s, i);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            continue;
        }
        // The lower-case form may take a different number of bytes, so the output length can
        // differ from the input. Invalid bytes come out as U+FFFD.
        char32_t lower = utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8)) : c;
        append_utf8(out, lower);
    }
    return out;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+' && plus_is_space) {
            // Decoded bytes go straight to the output and are not scanned again: "%2541" becomes
            // "%41", not "A". The result may be invalid UTF-8, which callers that need text have
            // to check.
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && hex_digit_value(s[i + 1]) >= 0 && hex_digit_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string csv_field(std::string_view s) {
    if (s.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (char c : s) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace tessaro::text
