/*
 * Binds invitation paths to their handlers in two separate groups supplied by the caller; nothing
 * here checks a login, so that is left to the group or the handler.
 */
#include "invitations/routes.hpp"

#include "invitations/invitation_admin.hpp"
#include "invitations/invitation_public.hpp"

namespace tessaro::invitations {

void register_routes(Routes& admin) {
    admin.get("/api/users/invitations", list_invitations);
    admin.post("/api/users/invitations", create_invitation_route);
    admin.post("/api/users/invitations/{id}/revoke", revoke_invitation);
}

void register_public_routes(Routes& core) {
    core.get("/api/invitations/{token}", get_invitation);
    core.post("/api/invitations/{token}/accept", accept_invitation);
}

}  // namespace tessaro::invitations
