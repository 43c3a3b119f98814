#include "core/auth/routes.hpp"

#include "core/auth/dingtalk_context.hpp"
#include "core/auth/login_org.hpp"

namespace tessaro::auth {

void register_routes(Routes& routes) {
    routes.get("/api/session/dingtalk-context", get_dingtalk_context)
        .get("/api/session/login-context", get_login_context)
        .get("/api/session/organizations", list_organizations);
}

}  // namespace tessaro::auth
