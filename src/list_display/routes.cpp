/*
 * Puts the read and the save of the list page size on one path.
 */
#include "list_display/routes.hpp"

#include "list_display/list_display_routes.hpp"

namespace tessaro::list_display {

void register_routes(Routes& routes) {
    routes.get("/api/settings/list-display", get_list_display).put("/api/settings/list-display", update_list_display);
}

}  // namespace tessaro::list_display
