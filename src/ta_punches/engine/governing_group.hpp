#pragma once
// The attendance group that governs an employee, among an organisation's enabled groups in id order:
// the first that names the employee, else the first that names the employee's department (only a real
// one, above 0), else the first that names nobody (a group for everybody). Absent when none applies.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tessaro::ta {

inline bool lists_id(const std::vector<std::int32_t>& ids, std::int32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Any group type with `user_ids` and `department_ids`.
template <class Group>
const Group* governing_group(const std::vector<Group>& groups, std::int32_t user_id, std::int32_t department_id) {
    for (const Group& g : groups)
        if (lists_id(g.user_ids, user_id)) return &g;
    if (department_id > 0)
        for (const Group& g : groups)
            if (lists_id(g.department_ids, department_id)) return &g;
    for (const Group& g : groups)
        if (g.user_ids.empty() && g.department_ids.empty()) return &g;
    return nullptr;
}

}  // namespace tessaro::ta
