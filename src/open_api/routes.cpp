/*
 * Binds the published meta and description routes and the console's key administration to their
 * handlers. The meta route goes through an OpenRoutes wrapper built over the same table; the
 * others are registered on that table directly.
 */
#include "open_api/routes.hpp"

#include "open_api/description.hpp"
#include "open_api/key_admin.hpp"
#include "open_api/meta.hpp"
#include "open_api/open_routes.hpp"

namespace tessaro::open_api {

void register_routes(Routes& routes) {
    OpenRoutes open(routes);
    open.add(http::Method::Get, "/api/open/v1/meta", {"meta"}, get_open_api_meta_body);
    routes.get("/api/open/v1/openapi.json", get_openapi_spec);

    routes.get("/api/integrations/api-keys", list_api_keys);
    routes.post("/api/integrations/api-keys", create_api_key);
    // PUT and PATCH share one handler.
    routes.put("/api/integrations/api-keys/{id}", update_api_key);
    routes.patch("/api/integrations/api-keys/{id}", update_api_key);
    routes.del("/api/integrations/api-keys/{id}", delete_api_key);
    routes.post("/api/integrations/api-keys/{id}/reveal", reveal_api_key);
    routes.get("/api/integrations/open-api-doc", get_open_api_doc);
}

}  // namespace tessaro::open_api
