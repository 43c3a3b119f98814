/*
 * Binds reading and updating the public origin to GET and PUT on the same path.
 */
#include "public_origin/routes.hpp"

#include "public_origin/origin_routes.hpp"

namespace tessaro::public_origin {

void register_routes(Routes& routes) {
    routes.get("/api/settings/public-origin", get_public_origin_route);
    routes.put("/api/settings/public-origin", update_public_origin);
}

}  // namespace tessaro::public_origin
