#pragma once
// The holiday calendar of the open interface: the list of the organisation's days off and make-up
// workdays (of one year, or all), and the batch upsert of up to 400 dates, each its own statement,
// stopping at the first item that fails. Neither writes an audit row nor recomputes a stored day.

#include "open_api/attendance/records.hpp"
#include "open_api/open_routes.hpp"

namespace tessaro::open_api::attendance {

// GET /api/open/v1/attendance/holidays: {"items", "ok"} by date.
OpenResult<OpenAnswer> list_open_holidays_body(const OpenCall& call, OpenHolidaysQuery query);
// POST /api/open/v1/attendance/holidays: {"applied", "ok"}.
OpenResult<OpenAnswer> upsert_open_holidays(const OpenCall& call, BatchHolidaysInput input);

// The year's prefix of the stored dates: at least four characters ("0099-", "-005-", "12345-").
std::string holiday_year_prefix(std::int32_t year);

}  // namespace tessaro::open_api::attendance
