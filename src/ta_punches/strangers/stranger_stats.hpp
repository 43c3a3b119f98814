#pragma once
// The head of the console's stranger page (GET /api/ta/strangers/stats): capture counts over all time,
// today and yesterday (local days of UTC+8), the pending count, the number of distinct capture
// sources, the pending rows of the legacy review queue, the retention period, the counts of the last
// seven local days, and the choices of the device and channel filters.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta::strangers {

Result<http::Response> get_stranger_stats(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta::strangers
