#pragma once
// The module settings routes of the administration group.

#include "core/routes.hpp"

namespace tessaro::org_modules {

void register_routes(Routes& routes);

}  // namespace tessaro::org_modules
