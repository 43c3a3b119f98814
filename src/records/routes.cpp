/*
 * Binds the one GET route; get_records tells the kinds apart.
 */
#include "records/routes.hpp"

#include "records/record_views.hpp"

namespace tessaro::records {

void register_routes(Routes& routes) { routes.get("/api/records/{kind}", get_records); }

}  // namespace tessaro::records
