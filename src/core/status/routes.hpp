#pragma once
// The health route of the core group.

#include "core/routes.hpp"

namespace tessaro::status {

void register_routes(Routes& routes);

}  // namespace tessaro::status
