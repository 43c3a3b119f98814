#pragma once
// The roster days that approved leave, trip and field requests cover, so that a change of many cells
// can leave them alone when asked to: every calendar day from a request's work date to the local date
// of its end, clipped to the range.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::ta {

// (employee, "YYYY-MM-DD")
using EmployeeDay = std::pair<std::int32_t, std::string>;

// One query on the pool for all the employees (none without employees, or when a range date is not a
// date). A failed query is 500 "数据操作失败": the caller gives its change up rather than overwrite
// days it was asked to keep.
Result<std::set<EmployeeDay>> collect_approved_request_days(const db::DbPool& pool, std::int32_t org_num,
                                                            const std::vector<std::int32_t>& user_ids,
                                                            std::string_view first_date, std::string_view last_date);

}  // namespace tessaro::ta
