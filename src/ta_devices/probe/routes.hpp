#pragma once
// The console's device network probe.

#include "core/routes.hpp"

namespace tessaro::ta_devices::probe {

void register_routes(Routes& routes);

}  // namespace tessaro::ta_devices::probe
