#pragma once
// The attendance console routes: the day engine's (the daily board, the month calendar, the day record
// and punch lists, the punch snapshot, the bulk recompute and the day sign-back), the rules centre's (the
// overview, the simulation, the revisions with draft publishing and rollback, and the month locks), away
// monitoring (the away policy, report and export), the day evidence and manual review, the web and
// make-up punches and the dashboard. "Today" of the rules centre (a simulation's or a draft's default
// date) is read from the clock given.

#include "core/routes.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

void register_routes(Routes& routes, const Clock& clock = system_clock());

}  // namespace tessaro::ta
