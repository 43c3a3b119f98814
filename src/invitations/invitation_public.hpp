#pragma once
// The invitee's side of an invitation link, without a login (the token is the only credential): the
// lookup tells what the link offers and whether it can still be used, under the organisation's
// branding; the acceptance creates the account with the invitee's own password and uses one of the
// link's uses, all in one transaction. Acceptance opens no session.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::invitations {

// GET "/api/invitations/{token}": every state, unusable ones included, is a 200 answer.
Result<http::Response> get_invitation(http::Request& req, const db::DbPool& pool);
// POST "/api/invitations/{token}/accept": 201, or a coded refusal.
Result<http::Response> accept_invitation(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::invitations
