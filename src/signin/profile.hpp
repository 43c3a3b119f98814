#pragma once
// The signed-in user's own profile card, and the user's own edit of name, nickname, phone, e-mail
// address, avatar and common areas. Both act only on the caller's account and need no permission
// rule; an account that must change its password first is refused.

#include <string_view>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/json.hpp"

namespace tessaro::auth {

inline constexpr std::size_t kMaxAvatarBytes = 262144;
inline constexpr std::uint32_t kMaxAvatarSide = 512;

// The card; 401 "请重新登录" when the account is gone from the organisation.
Result<Json> load_session_profile(const db::DbPool& pool, const ResolvedIdentity& identity);

// Non-blank input: an at sign after the first character, a full stop after it, no full stop at the
// end, no white space, at most 75 characters.
bool is_acceptable_email(std::string_view email);
// One of the eight built-in avatars "/avatars/avatar-01.jpg" to "/avatars/avatar-08.jpg".
bool is_builtin_avatar(std::string_view key);

// GET /api/session/profile
Result<http::Response> get_profile(http::Request& req, const db::DbPool& pool);
// PUT /api/session/profile
Result<http::Response> update_profile(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::auth
