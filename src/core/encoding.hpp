#pragma once
// Byte encodings shared by the areas: standard Base64 (padded, RFC 4648 alphabet), hexadecimal, and
// random version-4 UUIDs in their 32-digit form.

#include <optional>
#include <string>
#include <string_view>

namespace tessaro::encoding {

std::string base64_encode(std::string_view bytes);

// Strict decoding of the same form: the standard alphabet, a length that is a multiple of four,
// padding only where the length needs it, unused bits zero (so each byte string has exactly one
// accepted text), no white space. None for anything else.
std::optional<std::string> base64_decode(std::string_view text);

// Hexadecimal digits of either case, two per byte; none for anything else.
std::optional<std::string> hex_decode(std::string_view hex);

std::string hex_encode(std::string_view bytes);

// 16 bytes of the operating system's secure random source with the version-4 and RFC 4122 variant
// bits set, as 32 lower-case hexadecimal digits without hyphens.
std::string new_uuid_v4_hex();

}  // namespace tessaro::encoding
