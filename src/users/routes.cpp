#include "users/routes.hpp"

#include "users/common_areas.hpp"
#include "users/member_defaults.hpp"

namespace tessaro::users {

void register_routes(Routes& admin) {
    admin.get("/api/users/roles", list_assignable_roles);
    admin.get("/api/settings/user-defaults", get_user_defaults);
}

void register_core_routes(Routes& core) { core.get("/api/session/areas", list_session_areas); }

}  // namespace tessaro::users
