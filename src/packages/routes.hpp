#pragma once
// The terminal package routes.

#include "core/routes.hpp"

namespace tessaro::packages {

void register_routes(Routes& admin);

}  // namespace tessaro::packages
