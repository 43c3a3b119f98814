#pragma once
// Pictures of captures and punches for the console. A capture's picture kept in the legacy media
// store is streamed by its own route behind the console login; a punch's stored picture reference is
// turned into the address the console may load (its own route for legacy media, a path on this
// server as it stands, nothing for an outside address).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta::strangers {

// GET /api/ta/strangers/{id}/snapshot.
Result<http::Response> get_stranger_snapshot(http::Request& req, const db::DbPool& pool);

// Reads nothing and never fails.
std::string normalize_snapshot_url(std::int64_t punch_id, std::string_view stored);

}  // namespace tessaro::ta::strangers
