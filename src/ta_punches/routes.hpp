#pragma once
// The attendance day engine's console routes: the daily board, the month calendar, the day record and
// punch lists, the punch snapshot, the bulk recompute and the day sign-back.

#include "core/routes.hpp"

namespace tessaro::ta {

void register_routes(Routes& routes);

}  // namespace tessaro::ta
