#pragma once
// The open interface's presence and away routes.

#include "core/routes.hpp"

namespace tessaro::open_api::presence {

void register_routes(Routes& routes);

}  // namespace tessaro::open_api::presence
