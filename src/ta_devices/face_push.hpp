#pragma once
// An administrator's request that a terminal reload its face library. The server does not contact
// the terminal: it queues a `face_push` task with the paths to sync from and answers with the counts;
// the terminal sees the task among its commands, runs a full face sync, and the end of that pass
// closes the task (gateway/face_sync.hpp).

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::ta_devices {

// POST /api/ta/devices/{id}/push-faces
Result<http::Response> push_device_faces(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta_devices
