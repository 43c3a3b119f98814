#pragma once
// The shift routes of the console: the list for every signed-in user, and create, update and delete
// for those who may change the working-time settings. At most one shift of an organisation is its
// default: making one the default clears the flag on the others in the same transaction. No route
// recomputes a stored day; the new settings apply when days are next evaluated.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta {

// GET /api/ta/shifts: {"items": [shift rows]}.
Result<http::Response> list_shifts_route(http::Request& req, const db::DbPool& pool);
// POST /api/ta/shifts: {"id", "ok"}; 400 for an empty or too long code or name or a start or end
// outside the day, 409 "班次代码已存在" when the organisation already has the code.
Result<http::Response> create_shift(http::Request& req, const db::DbPool& pool);
// PUT /api/ta/shifts/{id}: {"ok"}; 409 "班次代码冲突或更新失败" when the update fails, 404 "班次不存在".
Result<http::Response> update_shift(http::Request& req, const db::DbPool& pool);
// DELETE /api/ta/shifts/{id}: {"ok"}; 404 "班次不存在". Groups, roster cells and day records that
// named the shift keep a null shift.
Result<http::Response> delete_shift(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
