#pragma once
// The two lists the role editor needs before it can show or save a role: the permission catalogue
// (the rules this system shows, as a flat tree of id and parent) and the organisation's departments
// that a department-manager role may manage. Both are open to administrators with rule 31 only.

#include <array>
#include <cstdint>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::roles {

// The rules this system lists in the catalogue and in a role's detail, always under their fixed titles
// (auth::rule_group_label). A role may hold other rules; they are kept but never listed.
inline constexpr std::array<std::int32_t, 16> attendance_rule_ids{1,  2,  22, 29, 30,  31,  33,  34,
                                                                  35, 36, 37, 39, 61, 495, 496, 557};
bool is_attendance_rule(std::int64_t id);

// GET /api/roles/catalog: [{"id", "parent", "name", "assignable"}] in catalogue order (sort, then id);
// assignable when the rule is active and the caller holds it.
Result<http::Response> get_role_catalog(http::Request& req, const db::DbPool& pool);
// GET /api/roles/departments: the same four keys per department; assignable when it is enabled.
Result<http::Response> list_role_departments(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::roles
