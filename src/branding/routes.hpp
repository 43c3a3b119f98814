#pragma once
// The branding routes: the two views of the session group and the administrators' form.

#include "core/routes.hpp"

namespace tessaro::branding {

// GET "/api/session/organizations/{org}/branding" and GET "/api/session/branding".
void register_public_routes(Routes& routes);
// GET and PUT "/api/settings/branding", with room for a logo and a favicon at their limits.
void register_routes(Routes& routes);

}  // namespace tessaro::branding
