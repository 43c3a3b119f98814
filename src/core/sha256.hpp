#pragma once
// The one digest of the system: SHA-256 written as 64 lower-case hexadecimal digits. Session and
// invitation tokens are stored under it, and it names photos, sign-back seals and login-throttle keys.

#include <string>
#include <string_view>

namespace tessaro {

std::string sha256_hex(std::string_view bytes);

}  // namespace tessaro
