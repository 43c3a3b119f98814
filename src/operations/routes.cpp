/*
 * Binds the status read to GET and the queue retry to POST on the router.
 */
#include "operations/routes.hpp"

#include "operations/ops_status.hpp"

namespace tessaro::operations {

void register_routes(Routes& routes) {
    routes.get("/api/ops/status", get_ops_status_route);
    routes.post("/api/ops/retry-queues", retry_failed_queues);
}

}  // namespace tessaro::operations
