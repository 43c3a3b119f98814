#pragma once
// The first steps every role write shares, in its own transaction: take the organisation's Roles lock
// and read the caller's authority again from the database (never trusting the session's copy), then
// lock the role to change, refusing roles the caller may not touch and edits made against an outdated
// copy; and the sign-out of a role's holders once what it grants has changed.
//
// Lock order inside a role write: the Roles lock first, then the role row, then (for a department-
// manager role) the chosen departments.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::roles {

inline constexpr ApiError kRoleOutdated{409, "角色已更新，请重新打开核对"};

// What the caller may do right now: the rule ids over the caller's enabled roles and the ids of the
// roles the caller holds (primary and extra).
struct RoleAdminAuthority {
    std::set<std::int32_t> rules;
    std::set<std::int32_t> own_roles;
};

// The locked role as stored.
struct RoleSnapshot {
    std::optional<std::int32_t> status;
    std::string rules;        // NULL read as empty
    std::int32_t level = 0;   // 0 or 1: only those roles can be changed
    std::string departments;  // NULL read as empty
    bool ruvodev_review = false;
    bool ruvodev_view = false;
    bool readonly = false;
    bool executive_auditor = false;
    bool hq_admin_viewer = false;
    std::string version;  // the row's xmin as text
};

// Takes the Roles lock of the caller's organisation, then requires level 2 and rule 31 over the
// caller's enabled roles as the database holds them (403 "当前账号没有此权限").
Result<RoleAdminAuthority> load_role_admin_authority(db::Tx& tx, const auth::ResolvedIdentity& who);

// Locks the role for update. 403 for a role the caller holds, one that is not the organisation's, is
// built-in or of level 2, one with the review flag when the caller has no audit flag, or one that
// grants a rule beyond the caller's; 409 kRoleOutdated when `version` is missing or not the row's.
Result<RoleSnapshot> lock_editable_role(db::Tx& tx, const auth::ResolvedIdentity& who, std::int32_t role_id,
                                        const std::optional<std::string>& version, const RoleAdminAuthority& authority);

// Ends the sessions of every account of the organisation that holds the role, as primary or extra role.
Result<void> purge_role_sessions(db::Tx& tx, std::int32_t org_num, std::int32_t role_id);

}  // namespace tessaro::roles
