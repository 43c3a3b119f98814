#pragma once
// The face library's console routes.

#include "core/routes.hpp"

namespace tessaro::lcd_face {

void register_routes(Routes& admin);

}  // namespace tessaro::lcd_face
