#pragma once
// The operations status of one organisation: liveness and version facts, the process-wide request
// counters, the pool's size, the organisation's active sessions and the pending and failed counts of
// its five delivery queues. POST "/api/ops/retry-queues" makes the failed and waiting entries of those
// queues ready again, in one transaction with its audit row.

#include <cstdint>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/json.hpp"

namespace tessaro::operations {

// No permission check of its own; callers check. 503 when the database cannot be reached.
Result<Json> get_ops_status(const db::DbPool& pool, std::int32_t org_num);

// GET "/api/ops/status": rule 33 or 61, whatever the role level.
Result<http::Response> get_ops_status_route(http::Request& req, const db::DbPool& pool);

// POST "/api/ops/retry-queues": administrator level with rule 33.
Result<http::Response> retry_failed_queues(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::operations
