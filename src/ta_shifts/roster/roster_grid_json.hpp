#pragma once
// The roster grid as its routes answer it. The document form serves small grids and tests; the text
// form writes the same bytes straight into one string, without a document of the (up to 31,500) cells.

#include <string>

#include "core/json.hpp"
#include "ta_shifts/roster/roster_grid.hpp"

namespace tessaro::ta {

Json roster_cell_json(const RosterCell& c);
Json schedule_grid_json(const ScheduleGrid& grid);

// Equal to dump_json(schedule_grid_json(grid)).
std::string schedule_grid_json_text(const ScheduleGrid& grid);

}  // namespace tessaro::ta
