#pragma once
// An account's ability to sign in: switching it on or off, and giving it a new initial password that
// must be changed at the next sign-in. Nobody acts on their own account here; both routes sign the
// account out everywhere and write one audit row.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::users {

// PUT "/api/users/{id}/availability".
Result<http::Response> update_user_availability(http::Request& req, const db::DbPool& pool);
// PUT "/api/users/{id}/password".
Result<http::Response> reset_user_password(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::users
