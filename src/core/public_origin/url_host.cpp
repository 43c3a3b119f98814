/*
 * Turns the host text of a URL into its canonical spelling, or refuses it. Bracketed text goes to
 * the IPv6 parser, which fills eight 16-bit pieces and writes them out compressed. Other text is
 * percent-decoded, converted to lower-case ASCII and checked for forbidden characters, and only
 * then does its last label decide whether it is an IPv4 address or a domain. That order matters,
 * since decoding and conversion can bring in characters or digits that the raw text did not show.
 */
#include "core/public_origin/url_host.hpp"

#include <idn2.h>

#include <array>
#include <vector>

#include "core/text.hpp"

namespace tessaro::public_origin {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// '%' is in the list, so a host that still holds a percent sign after one round of decoding is
// refused.
bool forbidden_domain_code_point(unsigned char c) {
    if (c <= 0x1F || c == 0x7F) return true;
    switch (c) {
        case ' ': case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
        case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    // An empty part is no number, which refuses hosts such as "1..2".
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    // Reached for a bare "0x", which counts as zero. A lone "0" never gets here, as it is read as
    // decimal.
    if (s.empty()) return 0;
    std::uint64_t n = 0;
    for (char c : s) {
        int d = text::hex_digit_value(c);
        // The digit must fit the radix: "010" is 8, while "08" is refused.
        if (d < 0 || d >= radix) return std::nullopt;
        n = n * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        // The cap, just under 2^40, keeps the next multiplication within 64 bits for any length of
        // input, yet exceeds the largest limit of parse_ipv4 (2^32), so a capped number is still
        // refused.
        if (n > 0xFFFFFFFFull * 256) n = 0xFFFFFFFFull * 256;  // already too large; stay bounded
    }
    return n;
}

// One trailing dot is ignored. All-digit labels count even when ipv4_number would refuse them:
// "example.09" is sent to parse_ipv4 and fails there instead of passing as a domain.
bool ends_in_a_number(std::string_view host) {
    auto parts = text::split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = text::split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last part fills all bytes that the earlier parts leave over, so its limit is 256^(5 -
    // count). "192.168.257" has three parts and a limit of 65536; 257 is 0x0101, giving
    // 192.168.1.1.
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        std::uint64_t shift = 1;
        for (std::size_t k = 0; k < 3 - i; ++k) shift *= 256;
        // Part i weighs 256^(3 - i): "127.1" becomes 127 * 256^3 + 1, which is 127.0.0.1.
        address += numbers[i] * shift;
    }
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is compressed.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        // Starting best_len at 1 leaves a single zero piece uncompressed, and the strict
        // comparison keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 is written as
        // [2001:db8::1:0:0:1].
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zeros = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore_zeros && a[i] == 0) continue;
        ignore_zeros = false;
        if (i == best) {
            // After an earlier piece one colon is already written, so one more completes "::"; at
            // the start both are needed.
            out += i == 0 ? "::" : ":";
            ignore_zeros = true;
            continue;
        }
        std::string piece;
        std::uint16_t v = a[i];
        // The body runs at least once, so a zero piece is written as "0".
        do {
            piece.insert(piece.begin(), kDigits[v & 15]);
            v >>= 4;
        } while (v);
        out += piece;
        if (i != 7) out += ':';
    }
    return out + "]";
}

}  // namespace

// piece is the next slot to fill, and compress is the slot after the zero left for "::", or -1
// while none has been seen.
std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0, compress = -1;
    std::size_t p = 0;
    // Reading past the end gives -1, so the look-ahead below needs no bounds checks.
    auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        // The separator after a piece is consumed further down, so a colon here is the second one
        // of "::". Only one "::" is allowed.
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && at(p) != -1 && text::hex_digit_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + static_cast<unsigned>(text::hex_digit_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hexadecimal belong to a dotted IPv4 tail, so they are read
            // again as decimal. The tail takes two pieces, hence at most six before it.
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (at(p) != -1) {
                int part = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
                    int digit = at(p) - '0';
                    if (part == -1)
                        part = digit;
                    else if (part == 0)
                        return std::nullopt;
                    else
                        part = part * 10 + digit;
                    if (part > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon at the end is refused; in "1::" another colon follows, and the next
            // round handles it.
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        // Moves the pieces after "::" to the end, last one first. For "::1", compress is 1 and
        // piece is 2, so one swap takes the 1 from slot 1 to slot 7 and leaves zeros between.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return serialise_ipv6(address);
}

std::optional<std::string> parse_special_host(std::string_view host) {
    if (host.empty()) return std::nullopt;
    if (host.front() == '[') {
        if (host.size() < 2 || host.back() != ']') return std::nullopt;
        return parse_ipv6(host.substr(1, host.size() - 2));
    }
    std::string domain = text::percent_decode(host, false);
    if (!text::is_valid_utf8(domain)) return std::nullopt;
    bool ascii = true;
    for (unsigned char c : domain)
        if (c >= 0x80) ascii = false;
    std::string lower = text::to_lower_ascii(domain);
    std::string ascii_domain;
    // Plain ASCII names without "xn--" skip libidn2; names with other characters or with existing
    // Punycode must convert successfully or the host is refused.
    if (ascii && lower.find("xn--") == std::string::npos) {
        ascii_domain = lower;
    } else {
        char* out = nullptr;
        if (idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK || !out)
            return std::nullopt;
        // Copied out before the release, since the buffer belongs to libidn2.
        ascii_domain = text::to_lower_ascii(out);
        idn2_free(out);
    }
    if (ascii_domain.empty()) return std::nullopt;
    // Checked on the final form, so that "a%2Fb", which decodes to "a/b", is refused.
    for (unsigned char c : ascii_domain)
        if (forbidden_domain_code_point(c)) return std::nullopt;
    if (ends_in_a_number(ascii_domain)) return parse_ipv4(ascii_domain);
    return ascii_domain;
}

}  // namespace tessaro::public_origin
