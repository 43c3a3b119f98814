#pragma once
// Deleting a set of departments at once, all or nothing: every one must still be editable and
// unchanged since the client read it, and nothing may still refer to the set (sub-departments outside
// it, live accounts, bookings and synced member links, the default department of new members, open
// invitations). Soft-deleted accounts left in a removed department move to a fallback department.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::departments {

// DELETE "/api/departments": body a list of {"id", "version"}; answers {"count": n}.
Result<http::Response> delete_departments(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::departments
