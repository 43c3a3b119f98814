#pragma once
// Standard Base64 (alphabet A-Z, a-z, 0-9, "+", "/") with the canonical "=" padding.

#include <optional>
#include <string>
#include <string_view>

namespace tessaro {

std::string base64_encode(std::string_view bytes);
// Only the canonical form decodes: no white space, no missing or extra padding, and no stray bits in
// the last character.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tessaro
