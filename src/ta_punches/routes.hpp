#pragma once
// The attendance console routes: the day engine's (the daily board, the month calendar, the day record
// and punch lists, the punch snapshot, the bulk recompute and the day sign-back), away monitoring (the
// away policy, report and export), the day evidence and manual review, the web and make-up punches and
// the dashboard.

#include "core/routes.hpp"

namespace tessaro::ta {

void register_routes(Routes& routes);

}  // namespace tessaro::ta
