#pragma once
// Liveness: GET "/api/health" answers, to anyone, the time one database round trip takes (the wait
// for a pooled connection included), the uptime and the version facts; 503 while the database cannot
// be reached.

#include <cstdint>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::status {

inline constexpr ApiError kDatabaseUnavailable{503, "数据库连接不可用"};

// Milliseconds of one "SELECT 1" on the pool; any failure is 503 and is not logged.
Result<std::uint64_t> ping_database(const db::DbPool& pool);

// Whole seconds since start-up began; 0 before it is known.
std::uint64_t uptime_seconds();

Result<http::Response> get_health(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::status
