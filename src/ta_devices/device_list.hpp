#pragma once
// The console's device page: every device of the organisation with the state derived from its last
// sign of life, the face library the terminals synchronise against, and the gateway paths an installer
// needs. The device's own login secret is shown only as a flag and its token only as its hint.

#include <cstdint>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"

namespace tessaro::ta_devices {

// Every device row object of the organisation, newest first. The open interface's device list reads
// the same.
Result<std::vector<Json>> load_device_list(const db::DbPool& pool, std::int32_t org_num);

// GET /api/ta/devices
Result<http::Response> list_devices(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta_devices
