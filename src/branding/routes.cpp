/*
 * Binds the branding handlers to their paths in two groups, so that the session views can be
 * registered apart from the administrators' form, whose routes alone pass the 3 MiB body limit.
 */
#include "branding/routes.hpp"

#include "branding/branding_save.hpp"
#include "branding/branding_views.hpp"

namespace tessaro::branding {

namespace {

constexpr std::size_t kBrandingBodyLimit = 3 * MiB;

}  // namespace

void register_public_routes(Routes& routes) {
    routes.get("/api/session/organizations/{org}/branding", get_org_branding)
        .get("/api/session/branding", get_session_branding);
}

void register_routes(Routes& routes) {
    routes.get("/api/settings/branding", get_branding_settings, kBrandingBodyLimit)
        .put("/api/settings/branding", update_branding_settings, kBrandingBodyLimit);
}

}  // namespace tessaro::branding
