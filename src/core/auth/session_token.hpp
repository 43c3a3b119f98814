#pragma once
// The small stateless operations every signed-in request rests on: the session token of a request
// (cookie first, then a Bearer header), the session cookie, the host a request arrived on and the key
// of login-throttle rows. Tokens are stored under their `sha256_hex` (core/sha256.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/headers.hpp"

namespace tessaro::auth {

inline constexpr std::string_view kSessionCookie = "ruvodev_session";
inline constexpr std::uint64_t kSessionSeconds = 28800;

// The value of the ruvodev_session cookie; an empty value gives none and ends the search.
std::optional<std::string> session_token_from_cookie(const http::Headers& headers);
// "Bearer " or "bearer " and exactly 64 hexadecimal digits, kept as written.
std::optional<std::string> session_token_from_bearer(const http::Headers& headers);
// The cookie first; the Bearer header only when the cookie gives nothing.
std::optional<std::string> session_token(const http::Headers& headers);

// A new token: two random version-4 UUIDs in their 32-digit form, joined.
std::string new_session_token();

// The Set-Cookie value for a token; Secure behind an https proxy or when RUVODEV_SECURE_COOKIE is "1".
std::string session_cookie_header(std::string_view token, std::uint64_t seconds, const http::Headers& headers);

std::optional<std::string> normalize_host(std::string_view text);
// "x-forwarded-host", else "Host" (no fall-back from an unusable forwarded header).
std::optional<std::string> forwarded_host(const http::Headers& headers);

std::string login_attempt_key(std::optional<std::int32_t> org_num, std::string_view login_name);

// 1 to 255 bytes with no control character.
bool is_printable_text(std::string_view text);

}  // namespace tessaro::auth
