/*
 * Resolves attendance groups to one set of user ids. Listed users go straight into the set, listed
 * departments are collected as seeds and expanded together, and a group without either replaces
 * the result with the whole organisation.
 */
#include "ta_shifts/roster/group_members.hpp"

#include <tuple>
#include <unordered_set>

#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

namespace {

constexpr std::string_view kSelectGroups = R"sql(
SELECT department_ids, user_ids FROM attendance_native.attendance_groups
WHERE org_num = $1::int4 AND id = ANY ($2::int8[])
)sql";

// A null disable flag counts as active; only a stored 0 shuts the employee out.
constexpr std::string_view kSelectActiveEmployees = R"sql(
SELECT id FROM vorn_common.think_admin
WHERE org_num = $1::int4 AND is_delete = 0 AND coalesce(disable, 1) <> 0
)sql";

constexpr std::string_view kSelectActiveEmployeesOfDepartments = R"sql(
SELECT id FROM vorn_common.think_admin
WHERE org_num = $1::int4 AND is_delete = 0 AND coalesce(disable, 1) <> 0 AND department_id = ANY ($2::int4[])
)sql";

}  // namespace

Result<std::optional<std::vector<std::int32_t>>> resolve_group_members(const db::DbPool& pool, std::int32_t org_num,
                                                                      const std::vector<std::int64_t>& group_ids) {
    std::vector<std::int64_t> kept;
    for (std::int64_t id : group_ids)
        if (id > 0) kept.push_back(id);
    // No value means "do not filter", unlike the empty list returned when the groups exist nowhere
    // in this organisation.
    if (kept.empty()) return std::optional<std::vector<std::int32_t>>{};

    using Ints = std::vector<std::int32_t>;
    TRY(auto groups, (pool.query<Ints, Ints>(kSelectGroups, org_num, kept)));
    std::unordered_set<std::int32_t> members;
    Ints seeds;
    bool whole_organisation = false;
    for (const auto& [departments, users] : groups) {
        for (std::int32_t u : users)
            if (u > 0) members.insert(u);
        for (std::int32_t d : departments)
            if (d > 0) seeds.push_back(d);
        // The stored lists are tested before ids below 1 are skipped, so a group listing just user
        // 0 covers nobody rather than everyone.
        if (departments.empty() && users.empty()) whole_organisation = true;
    }

    if (whole_organisation) {
        TRY(Ints everybody, pool.query<std::int32_t>(kSelectActiveEmployees, org_num));
        return std::optional<Ints>(std::move(everybody));
    }
    if (!seeds.empty()) {
        TRY(Ints expanded, expand_department_subtree(pool, seeds, org_num));
        // With no department left after the expansion, the employee query is skipped and the
        // listed users stand alone.
        if (!expanded.empty()) {
            TRY(Ints found, pool.query<std::int32_t>(kSelectActiveEmployeesOfDepartments, org_num, expanded));
            members.insert(found.begin(), found.end());
        }
    }
    return std::optional<Ints>(Ints(members.begin(), members.end()));
}

}  // namespace tessaro::ta
