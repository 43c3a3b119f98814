#pragma once
// The inbox routes of the console.

#include "core/routes.hpp"

namespace tessaro::notifications {

void register_routes(Routes& routes);

}  // namespace tessaro::notifications
