#pragma once
// The console's side of the device task queue: queuing a sign-back command for a terminal, and one
// device's recent history (commands it was given and operations the server ran against it). The
// terminal's side is gateway/commands.hpp.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"

namespace tessaro::ta_devices {

// A stored payload as the JSON it holds, or an empty object when its text does not parse.
Json task_payload_json(std::string_view text);

// POST /api/ta/devices/{id}/signback-command
Result<http::Response> send_signback_command(http::Request& req, const db::DbPool& pool);
// GET /api/ta/devices/{id}/tasks
Result<http::Response> list_device_tasks(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta_devices
