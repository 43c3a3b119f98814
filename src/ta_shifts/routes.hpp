#pragma once
// The console routes of shifts, attendance groups and holidays. "Today", which decides whether a
// holiday change recomputes stored days and which year a preset fills, is read from the clock given.

#include "core/routes.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta_shifts {

void register_routes(Routes& routes, const ta::Clock& clock = ta::system_clock());

}  // namespace tessaro::ta_shifts
