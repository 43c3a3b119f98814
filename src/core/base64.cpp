/*
 * Packs each group into a 24-bit number, three bytes on one side and four six-bit characters on
 * the other, then cuts it up again from the top bits down. The decoding table is built from the
 * encoding alphabet at compile time, so the two directions cannot disagree. Empty input gives an
 * empty string both ways, not nullopt.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace tessaro::base64 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Indexed by unsigned byte value. Bytes outside the alphabet hold -1, and '=' is one of them,
// which is how decode rejects misplaced padding.
constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> v{};
    v.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return v;
}();

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                          static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The byte takes the top 8 of 24 bits, so two characters cover it: "M" is 0x4D0000, giving
        // 19 and 16, hence "TQ==".
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::size_t padding = 0;
        if (last) {
            // A '=' in third place without one in fourth leaves padding at 0 and fails the table
            // lookup below.
            if (text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::int8_t v = 0;
            if (k >= 4 - padding) {
                v = 0;
            } else {
                v = kValues[static_cast<unsigned char>(text[i + k])];
                if (v < 0) return std::nullopt;
            }
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        out += static_cast<char>((n >> 16) & 0xFF);
        if (padding == 2) {
            // "TR==" gives 0x4D1000, whose low 16 bits are 0x1000, so it is refused although its
            // first byte is also "M".
            if ((n & 0xFFFF) != 0) return std::nullopt;  // bits beyond the last byte must be zero
            break;
        }
        out += static_cast<char>((n >> 8) & 0xFF);
        if (padding == 1) {
            if ((n & 0xFF) != 0) return std::nullopt;
            break;
        }
        out += static_cast<char>(n & 0xFF);
    }
    return out;
}

}  // namespace tessaro::base64
