#pragma once
// Base64 in the standard alphabet of RFC 4648 with padding: photos and files that travel as text.

#include <optional>
#include <string>
#include <string_view>

namespace tessaro::base64 {

std::string encode(std::string_view bytes);

// Strict decoding: the standard alphabet, length a multiple of four, padding where the length needs it
// and nowhere else, unused bits zero (so every byte string has exactly one accepted text), no white
// space. nullopt for anything else.
std::optional<std::string> decode(std::string_view text);

}  // namespace tessaro::base64
