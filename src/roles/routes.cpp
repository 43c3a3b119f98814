/*
 * Binds the role endpoints to their handlers. Each handler does its own permission check, so a
 * route added here gets none from this table. Creating, updating and changing state are separate
 * routes.
 */
#include "roles/routes.hpp"

#include "roles/catalog.hpp"
#include "roles/role_permissions.hpp"
#include "roles/role_save.hpp"
#include "roles/role_state.hpp"

namespace tessaro::roles {

void register_routes(Routes& routes) {
    routes.post("/api/roles", create_role_route)
        .get("/api/roles/catalog", get_role_catalog)
        .get("/api/roles/departments", list_role_departments)
        .put("/api/roles/{id}", update_role_route)
        .post("/api/roles/{id}/state", set_role_state_route)
        .get("/api/roles/{id}/permissions", role_permissions_route);
}

}  // namespace tessaro::roles
