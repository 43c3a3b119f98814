#pragma once
// The routes of the people area: accounts and member defaults in the administration group, the
// signed-in user's common-area choices in the core group.

#include "core/routes.hpp"

namespace tessaro::users {

void register_routes(Routes& admin);
void register_core_routes(Routes& core);

}  // namespace tessaro::users
