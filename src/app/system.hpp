#pragma once
// The whole system as start-up sees it: the router with every area's routes and the layers around
// them, the web front end, and the background tasks in their order.

#include "core/startup.hpp"

namespace tessaro::app {

// Registers every route of the system; the layers are applied by build_router.
http::Router build_routes(const db::DbPool& pool, const Settings& settings = {});
http::Application build_router(const db::DbPool& pool, const Settings& settings);
System system();

}  // namespace tessaro::app
