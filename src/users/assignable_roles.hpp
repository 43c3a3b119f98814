#pragma once
// The roles an acting user may hand out: those within the user's combined level, review flags and
// rules (read through ruvodev_native.actor_effective_auth, so every active role of the user counts).
// The same filter serves the role list, the role check of new accounts and defaults, and the range
// tests of role changes and password resets, each appending its own conditions.

#include <cstdint>
#include <string_view>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"

namespace tessaro::users {

// Columns: id, name, active, english_name, is_default, readonly. Parameters: $1 the acting user,
// $2 the organisation. Ends inside the WHERE clause so callers can append "AND ..." conditions.
extern const std::string_view kAssignableRolesQuery;

// The role options in sort then id order, as JSON objects; inactive roles are included.
Result<Json> load_role_options(const db::DbPool& pool, const auth::ResolvedIdentity& identity);

}  // namespace tessaro::users
