#pragma once
// Standard Base64 (RFC 4648, the alphabet with "+" and "/"), as photos travel in data URLs.

#include <optional>
#include <string>
#include <string_view>

namespace tessaro {

// With "=" padding.
std::string base64_encode(std::string_view bytes);

// Only the canonical form: padding present, no white space or other byte inside, and the unused
// bits of the last group zero. Anything else gives none.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tessaro
