#pragma once
// The roster of the open interface: the grid of the key's whole organisation (no department scope:
// the key sees every department), and the import of 1 to 1000 roster cells, row by row. Good rows
// are written with the source "api", bad rows are reported with a code and a message and the call
// still succeeds; the written cells dated up to today are then brought up to date by the roster's
// own recompute, and one audit row and one "attendance.schedule.updated" event sum the call up.

#include "open_api/attendance/records.hpp"
#include "open_api/open_routes.hpp"
#include "ta_shifts/roster/roster_query.hpp"

namespace tessaro::open_api::attendance {

// GET /api/open/v1/attendance/schedules: the roster grid object itself (no "ok").
OpenResult<OpenAnswer> open_list_schedules(const OpenCall& call, ta::RosterQuery query);
// POST /api/open/v1/attendance/schedules: {"applied", "failed", "ok", "results"}.
OpenResult<OpenAnswer> import_open_schedules_body(const OpenCall& call, OpenBatchSchedulesInput input);

}  // namespace tessaro::open_api::attendance
