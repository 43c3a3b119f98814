#pragma once
// The roster grid as a CSV file: one line per employee (number, name, account, department) and one
// column per day, each cell the shift of that day ("休" on a rest day, the custom window in
// parentheses behind the shift's name). UTF-8 with a byte-order mark, every line ending in a line
// feed; a field is quoted only when it holds a comma, a double quote or a line break.

#include <string>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "ta_shifts/roster/roster_grid.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

// The text of one cell in the file.
std::string roster_cell_text(const RosterCell& cell);

std::string roster_csv(const ScheduleGrid& grid);

// "attendance-roster-<from>-to-<to>.csv"
std::string roster_csv_file_name(const ScheduleGrid& grid);

// GET /api/ta/schedules/export: the grid of the query's filters, always its first 500 employees.
Result<http::Response> export_schedules(http::Request& req, const db::DbPool& pool, const Clock& clock);

}  // namespace tessaro::ta
