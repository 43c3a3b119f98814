#pragma once
// Acting on a batch of accounts at once: soft deletion, and moving accounts to another department.
// Each target passes the account guards, row locks are taken in ascending id order, one audit row is
// written per changed account, and a refusal at any step leaves nothing changed.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::users {

// DELETE "/api/users": body a list of {"id"}; answers {"count": n}.
Result<http::Response> delete_users(http::Request& req, const db::DbPool& pool);
// POST "/api/users/transfer": body {"ids", "department"}; answers {"transferred": rows moved}.
Result<http::Response> transfer_users(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::users
