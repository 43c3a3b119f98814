#pragma once
// The department tree beside the roster grid and the staff picker: the organisation's active,
// not built-in departments that the actor's scope admits, each with its head count and the count over
// the listed departments below it (down to 24 levels), from one grouped count of active employees.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

struct DepartmentRow {
    std::int32_t id = 0;
    std::string name;
    std::int32_t pid = 0;  // 0 for none
};

// Active employees per department (0 for none), counted over the organisation or, with a user, over
// that user alone; the request's other filters never narrow it.
struct DepartmentCount {
    std::int32_t department_id = 0;
    std::int64_t employees = 0;
    std::int64_t without_cells = 0;  // only when a window is given
};

struct RosterDepartment {
    std::int32_t id = 0;
    std::string name;
    std::int32_t pid = 0;
    std::int64_t direct_count = 0;
    std::int64_t total_count = 0;
    std::int64_t unscheduled_count = 0;  // the grid's; the picker shows none
};

// Ordered by sort, then id.
Result<std::vector<DepartmentRow>> read_roster_departments(const db::DbPool& pool, std::int32_t org_num);

// With a window ("YYYY-MM-DD" bounds), also the employees without any roster cell in it.
Result<std::vector<DepartmentCount>> read_department_counts(const db::DbPool& pool, std::int32_t org_num,
                                                            std::optional<std::int32_t> only_user_id,
                                                            const std::optional<std::pair<std::string, std::string>>& window);

// The departments that the scope admits (all, the listed ones, none for the actor alone), in row order.
std::vector<RosterDepartment> roster_department_entries(const std::vector<DepartmentRow>& rows,
                                                        const DepartmentScope& scope,
                                                        const std::vector<DepartmentCount>& counts);

Json roster_department_json(const RosterDepartment& d, bool with_unscheduled);

}  // namespace tessaro::ta
