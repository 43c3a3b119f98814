#pragma once
// Console login and logout. Login finds the organisation of the attempt, counts the attempt against
// its throttle key (15 tries per 10 minutes), finds exactly one usable account (by login name, else by
// e-mail address), checks the password on the blocking pool (against a dummy hash when no account
// matches, so that the time does not tell), and then in one transaction stamps the login, sweeps
// expired sessions, stores the new 8-hour session and clears the throttle row. The token travels only
// in the session cookie; the server keeps its SHA-256. Logout deletes the presented session and
// clears the cookie.

#include <cstdint>
#include <string>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::auth {

inline constexpr int kMaxLoginAttempts = 15;
inline constexpr ApiError kTooManyAttempts{429, "登录尝试过多，请稍后再试"};

// The throttle: counts one attempt under `key` in the window that began with the key's first attempt
// (a window older than 10 minutes starts again at 1) and commits at once, so that a refused or failed
// attempt still counts. Gives 429 kTooManyAttempts from the 16th attempt of a window on.
Result<void> count_throttled_attempt(const db::DbPool& pool, const std::string& key);
// Forgets the attempts of a key after a success, inside the caller's transaction.
Result<void> clear_throttled_attempts(db::Executor& tx, const std::string& key);
// The throttle key of one account's password changes, apart from every login key.
std::string password_change_attempt_key(std::int32_t user_id);

// POST /api/session
Result<http::Response> create_session(http::Request& req, const db::DbPool& pool);
// DELETE /api/session
Result<http::Response> delete_session(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::auth
