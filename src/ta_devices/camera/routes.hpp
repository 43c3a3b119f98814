#pragma once
// The Hikvision routes: the console's record pull and the gateway's event push.

#include "core/routes.hpp"

namespace tessaro::ta_devices::camera {

void register_routes(Routes& routes);

}  // namespace tessaro::ta_devices::camera
