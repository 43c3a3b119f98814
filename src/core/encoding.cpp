/*
 * Converts between raw bytes and their Base64 or hexadecimal text, and draws random identifiers.
 * The encoders accept arbitrary bytes, while the decoders return nullopt at the first thing they
 * cannot accept, so a caller never sees partial output. Base64 decoding looks characters up in a
 * table built at compile time, and the identifier is formatted by the same hex encoder that
 * callers use. The functions keep no state between calls.
 */
#include "core/encoding.hpp"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "core/text.hpp"

namespace tessaro::encoding {

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each group of three bytes, begun or full: 4 bytes give (4 + 2) / 3 * 4 =
    // 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The unsigned cast keeps bytes above 127 from being sign-extended into the neighbouring bits
    // of v.
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One byte leaves 8 bits, spread over two characters with four zero bits at the end: "M"
    // (0x4D) gives indexes 19 and 16, so "TQ==".
    if (rest == 1) {
        unsigned v = at(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

namespace {

// The value of each Base64 character, -1 for every other byte.
constexpr std::array<signed char, 256> kBase64Values = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
}();

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // The length is a multiple of four here, so a text that is not empty has a second-last
    // character to look at.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out(text.size() / 4 * 3 - padding, '\0');
    auto value = [&](std::size_t k) { return static_cast<int>(kBase64Values[static_cast<unsigned char>(text[k])]); };
    // Whole groups first: four characters, three bytes.
    const std::size_t whole = padding ? text.size() - 4 : text.size();
    std::size_t o = 0;
    for (std::size_t i = 0; i < whole; i += 4) {
        int a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
        // A value of -1 has its sign bit set, so one bad character makes the whole OR negative.
        // '=' is -1 in the table too, which refuses padding before the last group.
        if ((a | b | c | d) < 0) return std::nullopt;
        unsigned n = static_cast<unsigned>(a) << 18 | static_cast<unsigned>(b) << 12 | static_cast<unsigned>(c) << 6 |
                     static_cast<unsigned>(d);
        out[o++] = static_cast<char>(n >> 16);
        out[o++] = static_cast<char>((n >> 8) & 0xFF);
        out[o++] = static_cast<char>(n & 0xFF);
    }
    // "TQ==" yields the single byte 0x4D. "TR==" would yield the same byte, but R is 17 and leaves
    // 0x1000 in the low 16 bits of n, so it is refused.
    if (padding) {
        std::size_t i = whole;
        int a = value(i), b = value(i + 1), c = padding == 2 ? 0 : value(i + 2);
        if ((a | b | c) < 0 || (padding == 2 && text[i + 2] != '=')) return std::nullopt;
        unsigned n = static_cast<unsigned>(a) << 18 | static_cast<unsigned>(b) << 12 | static_cast<unsigned>(c) << 6;
        out[o++] = static_cast<char>(n >> 16);
        if (padding == 1) out[o++] = static_cast<char>((n >> 8) & 0xFF);
        // The bits past the last byte must be zero.
        if ((padding == 2 && (n & 0xFFFF) != 0) || (padding == 1 && (n & 0xFF) != 0)) return std::nullopt;
    }
    return out;
}

std::optional<std::string> hex_decode(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = text::hex_digit_value(hex[i]), lo = text::hex_digit_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

std::string hex_encode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Iterating as unsigned char keeps c >> 4 within 0 to 15, the range of the digit table.
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

std::string new_uuid_v4_hex() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("the secure random source failed");
    // The version replaces the high half of byte 6 and the variant the top two bits of byte 8:
    // 0xAB becomes 0x4B and 0xFF becomes 0xBF. The other 122 bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return hex_encode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

}  // namespace tessaro::encoding
