#pragma once
// The attendance reports' console routes: the detail reports, the daily trend, the employee
// timeline and the period summary with its export. "Today" is read from the clock given.

#include "core/routes.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

void register_report_routes(Routes& routes, const Clock& clock);

}  // namespace tessaro::ta
