#pragma once
// Terminals registered and kept alive by another system. A registration inserts the organisation's
// terminal of that code with a new device token (shown in this answer only; the gateway knows it by its
// digest) and a pairing code, or overwrites the settings of the terminal that already has the code and
// issues nothing new. Two first registrations of one code at once end as one insert and one update,
// both answered as successes. A heartbeat stores the terminal's reported state and the time of the
// report, and answers the organisation's face-library revision and the server time.

#include <string>

#include "open_api/attendance/records.hpp"
#include "open_api/open_routes.hpp"

namespace tessaro::open_api::attendance {

// POST /api/open/v1/attendance/devices/register: 201 {"created": true, "device_code", "device_token", "id",
// "ok", "pairing_code"} for a new code, 200 {"created": false, "device_code", "id", "ok"} for a known one.
OpenResult<OpenAnswer> register_open_device_body(const OpenCall& call, OpenRegisterDeviceInput input);
// POST /api/open/v1/attendance/devices/{device_code}/heartbeat: {"device_code", "device_id",
// "latest_face_rev", "ok", "server_time", "status"}; 404 DEVICE_NOT_FOUND.
OpenResult<OpenAnswer> report_open_device_heartbeat_body(const OpenCall& call,
                                                         std::pair<std::string, OpenDeviceHeartbeatInput> input);

// The heartbeat's input: the device code as decoded from the path, then the body.
Result<std::pair<std::string, OpenDeviceHeartbeatInput>> read_heartbeat(const http::Request& req);
// The heartbeat's logged path, with the decoded device code.
std::string heartbeat_path(const http::Request& req);

}  // namespace tessaro::open_api::attendance
