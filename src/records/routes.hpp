#pragma once
// The record directory route of the core group.

#include "core/routes.hpp"

namespace tessaro::records {

void register_routes(Routes& routes);

}  // namespace tessaro::records
