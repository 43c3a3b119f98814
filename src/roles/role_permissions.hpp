#pragma once
// A role's detail for the role editor: the rules it grants as tree nodes (with the ancestors the tree
// needs), its level, its flags, its preset label and the names of the departments it manages.
// Read on the pool without a transaction; the role's title, state and version come from the roles
// directory instead.

#include <cstdint>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/json.hpp"

namespace tessaro::roles {

// Administrators with rule 31 only; a role of another organisation is not found (404 "角色不存在").
Result<Json> role_permissions(const db::DbPool& pool, const auth::ResolvedIdentity& who, std::int64_t role_id);

// GET /api/roles/{id}/permissions
Result<http::Response> role_permissions_route(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::roles
