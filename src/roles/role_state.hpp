#pragma once
// Enabling, disabling and deleting roles. Each change runs in one transaction after the shared first
// steps of every role write (Roles lock, the caller's authority, the locked role and its version).
// Deleting is refused while an account, the new-member default or an open invitation still uses the
// role; disabling is refused while the role is the default or invited, and while the organisation
// would be left without a usable administrator. Enabling and disabling sign the role's holders out.
// Every change writes one audit row (roles.enable, roles.disable, roles.delete) in its transaction.

#include <cstdint>
#include <string>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/json_decode.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::roles {

// One of the exact words "enable", "disable" and "delete".
struct RoleStateAction {
    enum class Kind { Enable, Disable, Delete };
    Kind kind = Kind::Enable;

    static bool decode_json(const Json& j, RoleStateAction& out, json_decode::DecodeError& err);
};

// The body of POST /api/roles/{id}/state.
struct RoleStateInput {
    RoleStateAction action;
    std::string version;  // the version the editor last read
    TESSARO_FIELDS(RoleStateInput, action, version)
};

// Gives the role's id once the change is committed.
Result<std::int32_t> set_role_state(const db::DbPool& pool, const auth::ResolvedIdentity& who, std::int32_t role_id,
                                    const RoleStateInput& change);

// POST /api/roles/{id}/state: {"id": role id}.
Result<http::Response> set_role_state_route(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::roles
