#include "core/status/routes.hpp"

#include "core/status/health.hpp"
#include "core/status/ops_status.hpp"

namespace tessaro::status {

void register_routes(Routes& routes) {
    routes.get("/api/health", get_health);
    routes.get("/api/ops/status", get_ops_status_route);
    routes.post("/api/ops/retry-queues", retry_failed_queues);
}

}  // namespace tessaro::status
