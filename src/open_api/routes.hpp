#pragma once
// The open interface's gateway routes: the meta route and the published description under
// "/api/open/v1/", and the console's key administration and integration guide under
// "/api/integrations/".

#include "core/routes.hpp"

namespace tessaro::open_api {

void register_routes(Routes& routes);

}  // namespace tessaro::open_api
