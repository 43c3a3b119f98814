#pragma once
// The signed-in user's own password change: proves the current password, stores a new bcrypt hash
// only if nobody changed the password in between, clears the must-change-password mark and ends every
// session of the user, the caller's own included, in one transaction with its audit row. Open to an
// account that must change its password first and to read-only users. The checks of the current
// password count against the login throttle's limit under a key of the account's own: the 16th
// within 10 minutes is refused with 429.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::auth {

inline constexpr std::size_t kMinPasswordChars = 10;
inline constexpr std::size_t kMaxNewPasswordBytes = 72;  // bcrypt reads no further
inline constexpr std::size_t kMaxCurrentPasswordBytes = 256;

// POST /api/session/password
Result<http::Response> change_password(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::auth
