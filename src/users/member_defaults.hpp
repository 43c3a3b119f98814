#pragma once
// Member defaults: the department and role given to new members, the default initial password of
// members that the platform sync brings in, and whether they must change it at first sign-in; and the
// list of roles the acting user may hand out.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::users {

// GET "/api/users/roles".
Result<http::Response> list_assignable_roles(http::Request& req, const db::DbPool& pool);
// GET "/api/settings/user-defaults".
Result<http::Response> get_user_defaults(http::Request& req, const db::DbPool& pool);
// PUT "/api/settings/user-defaults": saves the defaults and, when asked, gives the default initial
// password to every synced account that is still locked.
Result<http::Response> update_user_defaults(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::users
