#pragma once
// The attendance devices' routes: the console's device administration, list, face push, sign-back
// command and task history, and the device gateway that the terminals speak (heartbeat, face sync and
// photos, punches, commands and their acknowledgement).

#include "core/routes.hpp"

namespace tessaro::ta_devices {

void register_routes(Routes& routes);

}  // namespace tessaro::ta_devices
