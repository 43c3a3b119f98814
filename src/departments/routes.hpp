#pragma once
// The department routes, in the administration group.

#include "core/routes.hpp"

namespace tessaro::departments {

void register_routes(Routes& admin);

}  // namespace tessaro::departments
