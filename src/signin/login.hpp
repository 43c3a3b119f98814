#pragma once
// Console login and logout. Login finds the organisation of the attempt, counts the attempt against
// its throttle key (15 tries per 10 minutes), finds exactly one usable account, checks the password on
// the blocking pool, and then in one transaction stamps the login, sweeps expired sessions, stores the
// new 8-hour session and clears the throttle row. The token travels only in the session cookie; the
// server keeps its SHA-256. Logout deletes the presented session and clears the cookie.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::auth {

inline constexpr int kMaxLoginAttempts = 15;

// POST /api/session
Result<http::Response> create_session(http::Request& req, const db::DbPool& pool);
// DELETE /api/session
Result<http::Response> delete_session(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::auth
