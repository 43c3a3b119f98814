#pragma once
// The list page size routes of the administration group.

#include "core/routes.hpp"

namespace tessaro::list_display {

void register_routes(Routes& routes);

}  // namespace tessaro::list_display
