#pragma once
// The approved attendance requests of one employee's work date as the day evaluation needs them: the
// leave, trip and field requests that excuse absence from the post (newest first), and the approved
// overtime minutes that fall on the date.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "ta_punches/engine/records.hpp"

namespace tessaro::ta {

struct ApprovedRequestsOfDay {
    std::vector<ApprovedExcuse> excuses;
    std::int32_t approved_overtime_minutes = 0;
};

// One query. A request counts for the date when its work date is the date or its local start and end
// dates enclose it. A database failure is logged and answered 500 "数据操作失败".
Result<ApprovedRequestsOfDay> load_approved_requests_for_day(const db::DbPool& pool, std::int32_t org_num,
                                                             std::int32_t user_id, std::string_view work_date);
Result<ApprovedRequestsOfDay> load_approved_requests_for_day(db::Executor& tx, std::int32_t org_num,
                                                             std::int32_t user_id, std::string_view work_date);

// One approved overtime request's minutes on each day it spans: the hours spread evenly over the local
// calendar days from start to end, in single precision, rounded half away from zero.
std::int32_t overtime_minutes_per_day(float duration_hours, std::int64_t start_at, std::int64_t end_at);

}  // namespace tessaro::ta
