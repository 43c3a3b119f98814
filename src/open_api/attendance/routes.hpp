#pragma once
// The attendance routes of the open interface under /api/open/v1/attendance/: groups, shifts,
// holidays, schedules, punches, terminals and the monthly report, each one line with its operation,
// scope, input reader and body limit.

#include "core/routes.hpp"

namespace tessaro::open_api::attendance {

void register_routes(Routes& routes);

}  // namespace tessaro::open_api::attendance
