#pragma once
// The console routes of the roster: the grid and its CSV export, the staff picker and the matching of
// pasted staff, the single-cell editor and the undo of batch changes. "Today" (the default window,
// which edited days are evaluated again) is read from the clock given.

#include "core/routes.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

void register_roster_routes(Routes& routes, const Clock& clock);

}  // namespace tessaro::ta
