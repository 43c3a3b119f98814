/*
 * Adds the POST route through which probe_device runs a device's probe.
 */
#include "ta_devices/probe/routes.hpp"

#include "ta_devices/probe/device_probe.hpp"

namespace tessaro::ta_devices::probe {

void register_routes(Routes& routes) { routes.post("/api/ta/devices/{id}/probe", probe_device); }

}  // namespace tessaro::ta_devices::probe
