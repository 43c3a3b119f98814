/*
 * Turns the acting user's scope level into a DepartmentScope, which then either narrows a list
 * query or decides whether one employee may be acted on. Managed departments and requested filters
 * go through the same expansion, so both include active sub-departments by one rule. The logic
 * sits in templates over the database handle; the public overloads only choose between the pool
 * and a caller's transaction, where the reads also see that transaction's own uncommitted changes.
 * A failed query leaves through TRY as an error, so it is not mistaken for an empty scope or a
 * missing employee.
 */
#include "ta_shifts/department_scope.hpp"

#include <algorithm>

namespace tessaro::ta {

namespace {

// An account without a department reads as 0, which resolve_on rejects with its test for 1 or
// more, so it ends up the same as an account that is not found: no seed is added.
constexpr std::string_view kSelectOwnDepartment =
    "SELECT coalesce(department_id, 0) FROM vorn_common.think_admin WHERE id = $1::int4 AND org_num = $2::int4";

// The given departments whatever their status, then every active department below one already reached;
// UNION drops rows already reached, so a cycle of parent links ends.
constexpr std::string_view kExpandSubtree = R"sql(
WITH RECURSIVE dept_tree AS (
    SELECT d.id FROM vorn_common.think_department d WHERE d.org_num = $1::int4 AND d.id = ANY ($2::int4[])
    UNION
    SELECT d.id FROM vorn_common.think_department d JOIN dept_tree t ON d.pid = t.id
    WHERE d.org_num = $1::int4 AND d.status = 1
)
SELECT id FROM dept_tree
)sql";

// A deleted account or one of another organisation gives no row, while an employee without a
// department gives a row holding 0. The two must stay apart: the first is a 404, the second still
// passes for an organisation-wide scope.
constexpr std::string_view kSelectTargetDepartment =
    "SELECT coalesce(department_id, 0) FROM vorn_common.think_admin "
    "WHERE id = $1::int4 AND org_num = $2::int4 AND is_delete = 0";

constexpr ApiError kInvalidTarget{400, "无效的目标员工 ID"};
constexpr ApiError kTargetNotFound{404, "目标员工不属于当前组织或已删除"};
constexpr ApiError kOtherEmployee{403, "无权操作其他员工的考勤数据"};
constexpr ApiError kOutsideDepartments{403, "目标员工不在您所辖部门范围内"};

bool contains(const std::vector<std::int32_t>& list, std::int32_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// The organisation number is bound in both arms of the recursive query, so a seed id belonging to
// another organisation finds no row and adds nothing.
template <class Db>
Result<std::vector<std::int32_t>> expand_on(Db& db, const std::vector<std::int32_t>& ids, std::int32_t org_num) {
    std::vector<std::int32_t> seeds;
    // Ids of 0 and below are dropped first: {0, 7, -1} queries with {7}, and {0} returns an empty
    // list without a query.
    for (std::int32_t id : ids)
        if (id > 0) seeds.push_back(id);
    if (seeds.empty()) return std::vector<std::int32_t>{};
    TRY(auto found, db.template query<std::int32_t>(kExpandSubtree, org_num, seeds));
    return found;
}

// Level 2 covers the organisation and level 1 departments; any other level falls to self-only, so
// an unexpected value gets the narrowest scope.
template <class Db>
Result<DepartmentScope> resolve_on(Db& db, const auth::ResolvedIdentity& who) {
    if (who.scope == 2) return DepartmentScope::all();
    if (who.scope != 1) return DepartmentScope::self_only(who.user_id);
    std::vector<std::int32_t> seeds = who.managed_departments;
    // The own department is a fallback, not an addition: a user of department 5 who manages {12}
    // gets the subtree of 12 and not 5. Only an empty managed list triggers the extra query.
    if (seeds.empty()) {
        TRY(auto own, db.template query_opt<std::int32_t>(kSelectOwnDepartment, who.user_id, who.org_num));
        if (own && *own >= 1) seeds.push_back(*own);
    }
    TRY(auto expanded, expand_on(db, seeds, who.org_num));
    // Keeps the rule that a Departments scope holds at least one id. When no seed exists in the
    // organisation, the user is left with their own data.
    if (expanded.empty()) return DepartmentScope::self_only(who.user_id);
    return DepartmentScope::of_departments(std::move(expanded));
}

template <class Db>
Result<ScopeFilter> filter_on(Db& db, const DepartmentScope& scope, const std::vector<std::int32_t>& filter_ids,
                              std::int32_t org_num) {
    // Decided from the ids as sent, not from the expansion. A request for {999}, unknown here, is
    // still filtered and yields an empty list that matches nobody; testing the expansion instead
    // would drop the filter and show the whole scope. {0} counts as no filter.
    bool filtered = std::any_of(filter_ids.begin(), filter_ids.end(), [](std::int32_t id) { return id > 0; });
    std::vector<std::int32_t> expanded;
    if (filtered) {
        TRY(auto e, expand_on(db, filter_ids, org_num));
        expanded = std::move(e);
    }
    ScopeFilter out;
    switch (scope.kind) {
        case DepartmentScope::Kind::All:
            if (filtered) out.allowed_department_ids = std::move(expanded);
            break;
        case DepartmentScope::Kind::Departments:
            if (!filtered) {
                out.allowed_department_ids = scope.departments;
            } else {
                std::vector<std::int32_t> both;
                // Both sides are already expanded, so intersecting plain ids is enough. With scope
                // {3, 4, 5}, asking for a parent that expands to {1, 3, 4, 5} gives {3, 4, 5}, and
                // asking for an unrelated {8} gives an empty list.
                for (std::int32_t id : expanded)
                    if (contains(scope.departments, id)) both.push_back(id);
                out.allowed_department_ids = std::move(both);
            }
            break;
        // Only the user id is set here; a requested department neither widens the result nor hides
        // the user's own rows.
        case DepartmentScope::Kind::SelfOnly:
            out.only_user_id = scope.user_id;
            break;
    }
    return out;
}

template <class Db>
Result<void> authorize_on(Db& db, const auth::ResolvedIdentity& who, std::int32_t target) {
    // The target is looked up before the actor's scope, so a missing employee is answered 404
    // whatever the actor may do, and a bad id costs no query.
    if (target < 1) return std::unexpected(kInvalidTarget);
    TRY(auto department, db.template query_opt<std::int32_t>(kSelectTargetDepartment, target, who.org_num));
    if (!department) return std::unexpected(kTargetNotFound);
    TRY(DepartmentScope scope, resolve_on(db, who));
    switch (scope.kind) {
        case DepartmentScope::Kind::All:
            return {};
        case DepartmentScope::Kind::SelfOnly:
            if (target == scope.user_id) return {};
            return std::unexpected(kOtherEmployee);
        case DepartmentScope::Kind::Departments:
            // The actor is compared through who.user_id because a Departments scope carries
            // user_id 0. This lets managers act on their own data even when their own department
            // is not among those they manage.
            if (target == who.user_id || contains(scope.departments, *department)) return {};
            return std::unexpected(kOutsideDepartments);
    }
    // Reached only if kind holds none of the three enumerators; it refuses rather than lets the
    // call through.
    return std::unexpected(kOutsideDepartments);
}

}  // namespace

Result<DepartmentScope> resolve_department_scope(const db::DbPool& pool, const auth::ResolvedIdentity& who) {
    return resolve_on(pool, who);
}
Result<DepartmentScope> resolve_department_scope(db::Executor& tx, const auth::ResolvedIdentity& who) {
    return resolve_on(tx, who);
}

Result<std::vector<std::int32_t>> expand_department_subtree(const db::DbPool& pool,
                                                            const std::vector<std::int32_t>& ids,
                                                            std::int32_t org_num) {
    return expand_on(pool, ids, org_num);
}
Result<std::vector<std::int32_t>> expand_department_subtree(db::Executor& tx, const std::vector<std::int32_t>& ids,
                                                            std::int32_t org_num) {
    return expand_on(tx, ids, org_num);
}

Result<ScopeFilter> expand_department_filter(const db::DbPool& pool, const DepartmentScope& scope,
                                             const std::vector<std::int32_t>& filter_ids, std::int32_t org_num) {
    return filter_on(pool, scope, filter_ids, org_num);
}
Result<ScopeFilter> expand_department_filter(db::Executor& tx, const DepartmentScope& scope,
                                             const std::vector<std::int32_t>& filter_ids, std::int32_t org_num) {
    return filter_on(tx, scope, filter_ids, org_num);
}

Result<void> authorize_target_employee(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                       std::int32_t target_user_id) {
    return authorize_on(pool, who, target_user_id);
}
Result<void> authorize_target_employee(db::Executor& tx, const auth::ResolvedIdentity& who,
                                       std::int32_t target_user_id) {
    return authorize_on(tx, who, target_user_id);
}

}  // namespace tessaro::ta
