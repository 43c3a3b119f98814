#pragma once
// The terminal's side of the device task queue. Terminals cannot be called; they poll: the fetch hands
// out the device's oldest pending tasks without changing them (a task is handed out again on every
// fetch until it is acknowledged), and the acknowledgement finishes a task by its id and records that
// the terminal showed a punch's sign-back, by the punch's receipt number.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::ta_devices {

// GET /api/ta/device-gateway/commands
Result<http::Response> list_gateway_commands(http::Request& req, const db::DbPool& pool);
// POST /api/ta/device-gateway/ack
Result<http::Response> ack_gateway_task(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta_devices
