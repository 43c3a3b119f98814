/*
 * Binds the health handler to its path, for GET only.
 */
#include "core/status/routes.hpp"

#include "core/status/health.hpp"

namespace tessaro::status {

void register_routes(Routes& routes) { routes.get("/api/health", get_health); }

}  // namespace tessaro::status
