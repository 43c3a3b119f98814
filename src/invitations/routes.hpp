#pragma once
// The routes of invitation links: issue, list and revoke in the administration group; the invitee's
// lookup and acceptance, which need no login, in the core group.

#include "core/routes.hpp"

namespace tessaro::invitations {

void register_routes(Routes& admin);
void register_public_routes(Routes& core);

}  // namespace tessaro::invitations
