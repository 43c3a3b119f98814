#pragma once
// The attendance group routes of the console: the list for every signed-in user, and create, update
// and delete for those who may change the working-time settings. A default shift must be one of the
// caller's organisation. An update that changes one of the six rule values (default shift, workdays,
// holiday skipping, the sign-back pair, the absence-review mode) leaves a rule revision. No route
// recomputes a stored day.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta {

// GET /api/ta/groups: {"items": [group rows]} by id, disabled groups included.
Result<http::Response> list_attendance_groups(http::Request& req, const db::DbPool& pool);
// POST /api/ta/groups: {"id", "ok"}.
Result<http::Response> create_attendance_group(http::Request& req, const db::DbPool& pool);
// PUT /api/ta/groups/{id}: {"ok"}; 404 "考勤组不存在".
Result<http::Response> update_attendance_group(http::Request& req, const db::DbPool& pool);
// DELETE /api/ta/groups/{id}: {"ok"}, whether or not the organisation had the group.
Result<http::Response> delete_attendance_group(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
