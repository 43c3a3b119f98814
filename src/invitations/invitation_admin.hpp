#pragma once
// The console's side of invitation links: an administrator issues a link that lets one future member
// create their own account in a chosen department with a chosen role (optionally with a fixed login
// name and real name), lists the links of the organisation, and revokes one that is still pending.
// The link's token is shown once, in the answer of the issue; only its SHA-256 is stored.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::invitations {

// POST "/api/users/invitations"
Result<http::Response> create_invitation_route(http::Request& req, const db::DbPool& pool);
// GET "/api/users/invitations"
Result<http::Response> list_invitations(http::Request& req, const db::DbPool& pool);
// POST "/api/users/invitations/{id}/revoke"
Result<http::Response> revoke_invitation(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::invitations
