#pragma once
// GET and PUT "/api/settings/public-origin": the public origin's sources and the setting of an
// organisation's own origin.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::public_origin {

// Rule 33 or 61 may read; only a writable holder of rule 33 is told it may manage.
Result<http::Response> get_public_origin_route(http::Request& req, const db::DbPool& pool);

// Administrator level with rule 33; an empty "origin" clears the setting.
Result<http::Response> update_public_origin(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::public_origin
