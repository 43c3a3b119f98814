/*
 * Binds methods and paths under /api/session to their handlers in one chained call on the route
 * table. The two profile routes pass MiB as a third argument; the others leave it out, so a new
 * route must make that choice too.
 */
#include "core/auth/routes.hpp"

#include "core/auth/dingtalk_context.hpp"
#include "core/auth/login.hpp"
#include "core/auth/login_org.hpp"
#include "core/auth/password_change.hpp"
#include "core/auth/profile.hpp"
#include "core/auth/session_answer.hpp"

namespace tessaro::auth {

void register_routes(Routes& routes) {
    routes.get("/api/session", get_session_route)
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
