#pragma once
// Creating and changing roles. One transaction per save: the Roles lock and the caller's authority as
// the database holds it, the form's checks, the role row and its profile, the sign-out of the role's
// holders when what it grants changed, and one audit row (roles.create, roles.update). An
// administrator never gives a role a rule the administrator lacks and never changes an administrator
// role, a built-in role or an own role.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::roles {

// The body of role creation and update. Absent or null optional values keep what the role has
// (the defaults of a new role: level 0, no departments, every flag off).
struct RoleForm {
    std::string title;
    std::int32_t sort = 0;
    std::vector<std::int32_t> rules;
    std::optional<std::int64_t> level;
    std::optional<std::vector<std::int32_t>> departments;
    std::optional<bool> ruvodev_view;
    std::optional<bool> ruvodev_review;
    std::optional<bool> readonly;
    std::optional<bool> executive_auditor;
    std::optional<bool> hq_admin_viewer;
    std::optional<std::string> preset_kind;
    std::optional<std::string> version;  // required to update: the version the editor last read
    TESSARO_FIELDS(RoleForm, title, sort, rules, level, departments, ruvodev_view, ruvodev_review, readonly,
                   executive_auditor, hq_admin_viewer, preset_kind, version)
};

// Creates the role (no id) or updates it; gives the role's id.
Result<std::int32_t> save_role(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                               std::optional<std::int32_t> role_id, const RoleForm& form);

// POST /api/roles and PUT /api/roles/{id}: {"id": role id}.
Result<http::Response> create_role_route(http::Request& req, const db::DbPool& pool);
Result<http::Response> update_role_route(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::roles
