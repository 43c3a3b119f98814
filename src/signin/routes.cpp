/*
 * Binds the paths under /api/session to their handlers in one chain of registrations.
 */
#include "signin/routes.hpp"

#include "signin/dingtalk_context.hpp"
#include "signin/login.hpp"
#include "signin/login_org.hpp"
#include "signin/password_change.hpp"
#include "signin/profile.hpp"
#include "signin/session_answer.hpp"

namespace tessaro::auth {

void register_routes(Routes& routes) {
    // get_session_route takes the settings as a third parameter, which with_settings supplies;
    // get_profile and update_profile take only the request and the pool and are registered
    // directly.
    routes.get("/api/session", routes.with_settings(get_session_route))
        .post("/api/session", create_session)
        .del("/api/session", delete_session)
        .get("/api/session/dingtalk-context", get_dingtalk_context)
        .get("/api/session/login-context", get_login_context)
        .get("/api/session/profile", get_profile, MiB)
        .put("/api/session/profile", update_profile, MiB)
        .post("/api/session/password", change_password)
        .get("/api/session/organizations", list_organizations);
}

}  // namespace tessaro::auth
