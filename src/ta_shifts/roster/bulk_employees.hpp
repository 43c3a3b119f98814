#pragma once
// The employees of a batch fill or a roster workbook: the active employees of the organisation that
// pass the scope filter, an optional id list, an optional search pattern and, for a batch, optionally
// only those without a roster cell in a window; ordered by department and id. More than
// kMaxBatchEmployees refuse the request (400) instead of being cut without notice.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

struct BulkEmployee {
    std::int32_t id = 0;
    std::string username;
    std::string name;         // the trimmed real name, else the account
    std::string employee_no;  // "" for none
    std::string department_name;
};

struct BulkEmployeeFilter {
    ScopeFilter scope;
    std::optional<std::vector<std::int32_t>> ids;  // an empty list lets nobody through
    std::optional<std::string> pattern;            // a LIKE pattern of lower-case text
    // Only employees without a roster cell from the first to the last date.
    std::optional<std::pair<std::string, std::string>> unscheduled_in;
};

Result<std::vector<BulkEmployee>> select_bulk_employees(const db::DbPool& pool, std::int32_t org_num,
                                                        const BulkEmployeeFilter& filter);

}  // namespace tessaro::ta
