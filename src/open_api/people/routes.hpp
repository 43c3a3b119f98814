#pragma once
// The open directory's routes: departments and employees under "/api/open/v1/departments" and
// "/api/open/v1/users", each one line of the open route group with its operation name and scope.

#include "core/routes.hpp"

namespace tessaro::open_api::people {

void register_routes(Routes& routes);

}  // namespace tessaro::open_api::people
