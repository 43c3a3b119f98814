#pragma once
// Reviews of stranger captures. One capture at a time (POST /api/ta/strangers/{id}/review) it may be
// confirmed as an existing employee and then back-filled, once, with the punch the terminal missed,
// through the one punch intake; many at a time (POST /api/ta/strangers/batch-review) it may only be
// given an outcome that needs no employee.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta::strangers {

// The direction of a back-filled punch: an explicit "in", "out" or "auto" (trimmed); else the
// capture's reported direction (feature type 1 in, 2 out); else the device's direction when it is
// exactly "in" or "out"; else "auto".
std::string backfill_direction(const std::optional<std::string>& requested, std::int32_t feature_type,
                               std::string_view device_direction);

Result<http::Response> review_stranger(http::Request& req, const db::DbPool& pool);
Result<http::Response> batch_review_strangers(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta::strangers
