#pragma once
// The shifts of the open interface: the list of every shift of the key's organisation (the default
// first), the upsert by code (the code trimmed and upper-cased, lenient settings clamped, a default
// shift made the organisation's only one in the same transaction), and the delete by id or by code.
// Writes leave an audit row after them; none recomputes a stored day.

#include <string>

#include "open_api/attendance/records.hpp"
#include "open_api/open_routes.hpp"

namespace tessaro::open_api::attendance {

// GET /api/open/v1/attendance/shifts: {"items", "ok"}.
OpenResult<OpenAnswer> list_open_shifts_body(const OpenCall& call);
// POST /api/open/v1/attendance/shifts: 200 {"code", "id", "ok"} for a new and an existing code alike.
OpenResult<OpenAnswer> upsert_open_shift_body(const OpenCall& call, OpenShiftInput input);
// DELETE /api/open/v1/attendance/shifts/{id_or_code}: {"deleted", "id", "ok"}; 404 SHIFT_NOT_FOUND.
OpenResult<OpenAnswer> delete_open_shift(const OpenCall& call, std::string reference);

// The delete's path parameter as decoded; 400 "Invalid URL: Invalid UTF-8 in `id_or_code`" otherwise.
Result<std::string> read_shift_reference(const http::Request& req);
// The delete's logged path: the parameter as received.
std::string shift_delete_path(const http::Request& req);

// A minute of the day as "HH:MM", wrapped into the day first (-60 reads 23:00, 1500 reads 01:00).
std::string minute_label(std::int32_t minute);

}  // namespace tessaro::open_api::attendance
