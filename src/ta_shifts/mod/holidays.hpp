#pragma once
// The holiday calendar routes of the console: the list for every signed-in user; saving and deleting
// one date, and filling a year from a built-in list, for those who may change the working-time
// settings. A date is stored as "YYYY-MM-DD" whatever form of it was sent, so that it meets the day
// engine's dates. Saving or deleting a date up to today (by the clock) recomputes the stored days of
// that date one employee after the other once the change stands; a preset recomputes nothing. No
// holiday change writes an audit row.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

// GET /api/ta/holidays: {"items": [{"id", "work_date", "name", "kind", "region"}]} by date.
Result<http::Response> list_holidays(http::Request& req, const db::DbPool& pool);
// POST /api/ta/holidays: {"ok"}; 400 "请填写有效日期与节假日名称".
Result<http::Response> create_holiday(http::Request& req, const db::DbPool& pool, const Clock& clock);
// POST /api/ta/holidays/preset: {"ok", "applied"}; the year is clamped to 2024..2035.
Result<http::Response> apply_holiday_preset(http::Request& req, const db::DbPool& pool, const Clock& clock);
// DELETE /api/ta/holidays/{id}: {"ok"}, whether or not the organisation had the row.
Result<http::Response> delete_holiday(http::Request& req, const db::DbPool& pool, const Clock& clock);

}  // namespace tessaro::ta
