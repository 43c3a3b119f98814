#pragma once
// The public-origin routes of the administration group.

#include "core/routes.hpp"

namespace tessaro::public_origin {

void register_routes(Routes& routes);

}  // namespace tessaro::public_origin
