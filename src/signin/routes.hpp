#pragma once
// The sign-in routes: login and logout, the login page's context and organisations, the DingTalk
// login context, the session answer, the own profile and the password change.

#include "core/routes.hpp"

namespace tessaro::auth {

void register_routes(Routes& routes);

}  // namespace tessaro::auth
