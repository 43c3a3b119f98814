#pragma once
// Which employees an acting console user may see in the attendance lists, and on whose attendance
// data the user may act. Administrators see the organisation, department-scoped roles their managed
// departments (or their own) with every active sub-department, everybody else only themselves.
// Nothing is cached: every call reads the current departments and accounts.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::ta {

struct DepartmentScope {
    enum class Kind { All, Departments, SelfOnly };
    Kind kind = Kind::SelfOnly;
    std::vector<std::int32_t> departments;  // Departments: never empty, sub-departments included
    std::int32_t user_id = 0;               // SelfOnly: the acting user

    static DepartmentScope all() { return {Kind::All, {}, 0}; }
    static DepartmentScope of_departments(std::vector<std::int32_t> ids) { return {Kind::Departments, std::move(ids), 0}; }
    static DepartmentScope self_only(std::int32_t user_id) { return {Kind::SelfOnly, {}, user_id}; }
};

// What a list query applies to employee rows: a row passes when `only_user_id` is absent or its id,
// and `allowed_department_ids` is absent or holds its department (an empty list matches nobody).
struct ScopeFilter {
    std::optional<std::int32_t> only_user_id;
    std::optional<std::vector<std::int32_t>> allowed_department_ids;
};

// At most two queries (the own department, the expansion); level 2 and level 0 need none.
Result<DepartmentScope> resolve_department_scope(const db::DbPool& pool, const auth::ResolvedIdentity& who);
Result<DepartmentScope> resolve_department_scope(db::Executor& tx, const auth::ResolvedIdentity& who);

// The ids above 0 with all their descendants whose status is 1, without duplicates; the given
// departments count whatever their status. An empty remainder gives an empty list without a query.
Result<std::vector<std::int32_t>> expand_department_subtree(const db::DbPool& pool,
                                                            const std::vector<std::int32_t>& ids,
                                                            std::int32_t org_num);
Result<std::vector<std::int32_t>> expand_department_subtree(db::Executor& tx, const std::vector<std::int32_t>& ids,
                                                            std::int32_t org_num);

// The scope narrowed by the departments a request names (ids of 0 or below name nothing).
Result<ScopeFilter> expand_department_filter(const db::DbPool& pool, const DepartmentScope& scope,
                                             const std::vector<std::int32_t>& filter_ids, std::int32_t org_num);
Result<ScopeFilter> expand_department_filter(db::Executor& tx, const DepartmentScope& scope,
                                             const std::vector<std::int32_t>& filter_ids, std::int32_t org_num);

// Nothing when the actor may act on the target employee's attendance data, else the refusal:
// 400 "无效的目标员工 ID", 404 "目标员工不属于当前组织或已删除", 403 "无权操作其他员工的考勤数据",
// 403 "目标员工不在您所辖部门范围内". Disabled (not deleted) employees pass.
Result<void> authorize_target_employee(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                       std::int32_t target_user_id);
Result<void> authorize_target_employee(db::Executor& tx, const auth::ResolvedIdentity& who,
                                       std::int32_t target_user_id);

}  // namespace tessaro::ta
