#pragma once
// A capture's picture for the console: kept in the legacy media store, it is served by its own route
// behind the console login, with the punch picture's serving rule.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta::strangers {

// GET /api/ta/strangers/{id}/snapshot.
Result<http::Response> get_stranger_snapshot(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta::strangers
