#pragma once
// The console's account editor saves one account: names, contacts, card and employee number, the
// department, the primary and extra roles, the platform ids and the common areas. The save is refused
// when the account changed since the editor read its profile version; role changes stay within the
// roles the actor may hand out and sign the account out everywhere.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::users {

// PUT "/api/users/{id}/profile".
Result<http::Response> update_user_profile_route(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::users
