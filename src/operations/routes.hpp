#pragma once
// The operations-status and queue-retry routes of the core group.

#include "core/routes.hpp"

namespace tessaro::operations {

void register_routes(Routes& routes);

}  // namespace tessaro::operations
