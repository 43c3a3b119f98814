/*
 * Builds the department list with its head counts in three separate steps: one query for the
 * departments, one grouped query for the employees, and a pure function that joins the two under
 * the actor's scope. roster_department_entries touches no database, so a caller can run the two
 * reads in either order or in parallel. Counts are grouped by each employee's own department only;
 * the totals over lower departments are added up in memory from the parent ids.
 */
#include "ta_shifts/roster/roster_departments.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

constexpr std::string_view kSelectDepartments = R"sql(
SELECT id, coalesce(name, ''), coalesce(pid, 0) FROM vorn_common.think_department
WHERE org_num = $1::int4 AND id > 0 AND status = 1 AND coalesce(default_code, 0) = 0
ORDER BY sort, id
)sql";

// A NULL "disable" counts as active, since it is read as 1 and only 0 excludes. A NULL $2 counts
// the whole organisation.
constexpr std::string_view kCountEmployees = R"sql(
SELECT coalesce(a.department_id, 0), count(*)
FROM vorn_common.think_admin a
WHERE a.org_num = $1::int4 AND a.is_delete = 0 AND coalesce(a.disable, 1) <> 0 AND ($2::int4 IS NULL OR a.id = $2::int4)
GROUP BY 1
)sql";

// The employee conditions are those of kCountEmployees and should change together with them, or
// head counts would depend on whether a window is given. A single row in the window, even a rest
// day, makes an employee scheduled.
constexpr std::string_view kCountEmployeesAndUnscheduled = R"sql(
SELECT coalesce(a.department_id, 0), count(*),
       count(*) FILTER (WHERE NOT EXISTS (
           SELECT 1 FROM attendance_native.schedules s
           WHERE s.org_num = $1::int4 AND s.user_id = a.id AND s.work_date >= $3::text AND s.work_date <= $4::text))
FROM vorn_common.think_admin a
WHERE a.org_num = $1::int4 AND a.is_delete = 0 AND coalesce(a.disable, 1) <> 0 AND ($2::int4 IS NULL OR a.id = $2::int4)
GROUP BY 1
)sql";

}  // namespace

Result<std::vector<DepartmentRow>> read_roster_departments(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto rows, (pool.query<std::int32_t, std::string, std::int32_t>(kSelectDepartments, org_num)));
    std::vector<DepartmentRow> out;
    out.reserve(rows.size());
    for (auto& [id, name, pid] : rows) out.push_back(DepartmentRow{id, std::move(name), pid});
    return out;
}

Result<std::vector<DepartmentCount>> read_department_counts(
    const db::DbPool& pool, std::int32_t org_num, std::optional<std::int32_t> only_user_id,
    const std::optional<std::pair<std::string, std::string>>& window) {
    std::vector<DepartmentCount> out;
    if (window) {
        TRY(auto rows, (pool.query<std::int32_t, std::int64_t, std::int64_t>(
                           kCountEmployeesAndUnscheduled, org_num, only_user_id, window->first, window->second)));
        for (auto& [department, employees, without] : rows) out.push_back({department, employees, without});
    } else {
        TRY(auto rows, (pool.query<std::int32_t, std::int64_t>(kCountEmployees, org_num, only_user_id)));
        // The 0 here means "not counted", not "everybody is scheduled"; roster_department_json
        // leaves the field out when told to.
        for (auto& [department, employees] : rows) out.push_back({department, employees, 0});
    }
    return out;
}

std::vector<RosterDepartment> roster_department_entries(const std::vector<DepartmentRow>& rows,
                                                        const DepartmentScope& scope,
                                                        const std::vector<DepartmentCount>& counts) {
    std::vector<RosterDepartment> out;
    if (scope.kind == DepartmentScope::Kind::SelfOnly) return out;
    std::unordered_set<std::int32_t> admitted(scope.departments.begin(), scope.departments.end());
    // Pointers into rows, which outlives them; the row order carries through to the result.
    std::vector<const DepartmentRow*> kept;
    for (const DepartmentRow& r : rows)
        if (scope.kind == DepartmentScope::Kind::All || admitted.contains(r.id)) kept.push_back(&r);

    std::unordered_map<std::int32_t, std::int64_t> employees, without_cells;
    // Counts are added, not assigned, so several entries for one department would sum up.
    for (const DepartmentCount& c : counts) {
        employees[c.department_id] += c.employees;
        without_cells[c.department_id] += c.without_cells;
    }
    // Only kept departments become links. If 2 lies below 1 and 3 below 2, but the scope admits
    // just 1 and 3, then 3 stands under the key 2 and nothing leads to it from 1, so the total of
    // 1 leaves it out.
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> children;
    for (const DepartmentRow* r : kept) children[r->pid].push_back(r->id);

    out.reserve(kept.size());
    for (const DepartmentRow* r : kept) {
        // GROUP BY yields no row for a department without employees, so a missing entry means 0.
        auto direct = employees.find(r->id);
        out.push_back(RosterDepartment{r->id, r->name, r->pid, direct == employees.end() ? 0 : direct->second,
                                       count_department_members(r->id, employees, children),
                                       count_department_members(r->id, without_cells, children)});
    }
    return out;
}

Json roster_department_json(const RosterDepartment& d, bool with_unscheduled) {
    Json j{{"id", d.id}, {"name", d.name}, {"pid", d.pid}, {"direct_count", d.direct_count},
           {"total_count", d.total_count}};
    if (with_unscheduled) j["unscheduled_count"] = d.unscheduled_count;
    return j;
}

}  // namespace tessaro::ta
