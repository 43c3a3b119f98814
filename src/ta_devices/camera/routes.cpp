#include "ta_devices/camera/routes.hpp"

#include "ta_devices/camera/event_push.hpp"
#include "ta_devices/camera/record_pull.hpp"

namespace tessaro::ta_devices::camera {

// One access event with its picture data fits well within 4 MiB.
constexpr std::size_t kEventBodyLimit = 4 * MiB;

void register_routes(Routes& routes) {
    routes.post("/api/ta/devices/{id}/pull-records", pull_device_records)
        .post("/api/ta/device-gateway/hikvision/{device_code}", receive_hikvision_event, kEventBodyLimit);
}

}  // namespace tessaro::ta_devices::camera
