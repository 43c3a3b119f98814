#pragma once
// The console routes of stranger captures under /api/ta/strangers.

#include "core/routes.hpp"

namespace tessaro::ta::strangers {

void register_routes(Routes& routes);

}  // namespace tessaro::ta::strangers
