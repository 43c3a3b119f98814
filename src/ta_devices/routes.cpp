/*
 * Binds the attendance-device paths to their handlers in one chain of calls on the route table.
 * Paths under /api/ta/devices serve the console, those under /api/ta/device-gateway the terminals.
 * The punch upload is the one route here that passes a body limit of its own.
 */
#include "ta_devices/routes.hpp"

#include "ta_devices/device_admin.hpp"
#include "ta_devices/device_list.hpp"
#include "ta_devices/device_tasks.hpp"
#include "ta_devices/face_push.hpp"
#include "ta_devices/gateway/commands.hpp"
#include "ta_devices/gateway/face_sync.hpp"
#include "ta_devices/gateway/gateway_punches.hpp"
#include "ta_devices/gateway/heartbeat.hpp"

namespace tessaro::ta_devices {

// A punch batch of 200 events fits well within 4 MiB.
constexpr std::size_t kPunchBodyLimit = 4 * MiB;

// The probe path shares the /api/ta/devices/{id} prefix but is added by probe::register_routes,
// which this function does not call, so both have to be run on the table.
void register_routes(Routes& routes) {
    routes.get("/api/ta/devices", list_devices)
        .post("/api/ta/devices", create_device)
        .put("/api/ta/devices/{id}", update_device)
        .del("/api/ta/devices/{id}", delete_device)
        .post("/api/ta/devices/{id}/rotate-token", rotate_device_token)
        .post("/api/ta/devices/{id}/push-faces", push_device_faces)
        .post("/api/ta/devices/{id}/signback-command", send_signback_command)
        .get("/api/ta/devices/{id}/tasks", list_device_tasks)
        .post("/api/ta/device-gateway/heartbeat", record_gateway_heartbeat)
        .get("/api/ta/device-gateway/face-sync", sync_gateway_faces)
        .get("/api/ta/device-gateway/face-photo/{user_id}", get_gateway_face_photo)
        .post("/api/ta/device-gateway/punch", receive_gateway_punches, kPunchBodyLimit)
        .get("/api/ta/device-gateway/commands", list_gateway_commands)
        .post("/api/ta/device-gateway/ack", ack_gateway_task);
}

}  // namespace tessaro::ta_devices
