#pragma once
// The role administration's routes, registered in the administration group.

#include "core/routes.hpp"

namespace tessaro::roles {

void register_routes(Routes& routes);

}  // namespace tessaro::roles
