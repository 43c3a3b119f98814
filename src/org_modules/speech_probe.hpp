#pragma once
// POST "/api/settings/modules/test-asr": whether the server reaches the outside speech engine with the
// organisation's saved speech settings. It asks the engine's base address for "/readyz" (without
// credentials) and then "/v1/version" (with the key), or, when "/readyz" does not answer 2xx, for
// "/health" (with the key), each within 6 seconds, and answers a summary of what the engine reports
// or a message that says what failed. A WebSocket endpoint is only checked for its form. Nothing is
// written; the key travels only in the Authorization header and never shows in an answer.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/settings.hpp"

namespace tessaro::org_modules {

Result<http::Response> test_asr_endpoint(http::Request& req, const db::DbPool& pool, const Settings& settings);

}  // namespace tessaro::org_modules
