#pragma once
// The address a Hikvision access terminal pushes each access event to
// (POST /api/ta/device-gateway/hikvision/{device_code}). It belongs to the device gateway: the terminal
// authenticates with its device token, in the "x-device-token" or "Authorization" header or, for a
// terminal that cannot send headers, in the query's `token`; the token's device must be the one the
// path names. The event (bare, or under `AccessControllerEvent`) is matched to an employee and
// recorded through the one punch intake at the event's own time when it reads as a date-time with an
// offset, else at the moment of processing; the answer is the intake's.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta_devices::camera {

Result<http::Response> receive_hikvision_event(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta_devices::camera
