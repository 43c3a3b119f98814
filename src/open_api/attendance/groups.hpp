#pragma once
// The attendance groups of the open interface: the list of every group of the key's organisation with
// its default shift's code and name, and the create and the full replacement of one group. The default
// shift is taken by id, else by code (letter case aside), within the organisation only; one that is
// not found leaves the group without a default shift. Writes are single statements with an audit row
// after them; an update that changes the group's rule values also leaves a rule revision, as the
// console's update does.

#include <cstdint>
#include <utility>

#include "open_api/attendance/records.hpp"
#include "open_api/open_routes.hpp"

namespace tessaro::open_api::attendance {

// GET /api/open/v1/attendance/groups: {"items", "ok"} by id, disabled groups included.
OpenResult<OpenAnswer> list_open_attendance_groups_body(const OpenCall& call);
// POST /api/open/v1/attendance/groups: 201 {"id", "ok"}.
OpenResult<OpenAnswer> create_open_attendance_group_body(const OpenCall& call, OpenGroupInput input);
// PUT /api/open/v1/attendance/groups/{id}: 200 {"id", "ok"}; 404 GROUP_NOT_FOUND.
OpenResult<OpenAnswer> update_open_attendance_group_body(const OpenCall& call,
                                                         std::pair<std::int64_t, OpenGroupInput> input);

// The update's input: the path id (refused with "Invalid URL: " before the body is read), then the body.
Result<std::pair<std::int64_t, OpenGroupInput>> read_group_update(const http::Request& req);
// The update's logged path: the id in decimal ("007" is logged as 7).
std::string group_update_path(const http::Request& req);

}  // namespace tessaro::open_api::attendance
