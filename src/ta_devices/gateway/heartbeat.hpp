#pragma once
// The terminal's heartbeat: it reports that it is alive (firmware, the face revision and the number of
// people it holds) and learns what to do next: the organisation's latest face revision, how many
// commands wait for it, and the capture window of the organisation's default shift.

#include <cstdint>
#include <optional>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"

namespace tessaro::ta_devices {

// The capture window object of a shift's two nullable capture minutes (both none without an enabled
// shift): enabled when either is set, each label "HH:MM" of the minute reduced into one day.
Json capture_window_json(std::optional<std::int32_t> start, std::optional<std::int32_t> end);

// POST /api/ta/device-gateway/heartbeat
Result<http::Response> record_gateway_heartbeat(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta_devices
