#pragma once
// The day recompute: one employee's work day evaluated again from the stored punches, requests, rules
// and away policy, and stored as the day record with its away segments. It is the one writer of the
// evaluation columns, the one place where a result gets a new version, where a manual review survives
// or is reopened, and where a confirmed sign-back is reset because the result changed. In a locked
// month nothing is written.
//
// The work of one employee-day is serialised by the EmployeeDay advisory lock and done in one
// transaction, so concurrent punches, recomputes and sign-backs of a day give the results of some
// serial order and a failure leaves nothing half written.

#include <cstdint>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "ta_punches/engine/day_outcome.hpp"

namespace tessaro::ta {

// Its own transaction under the employee-day lock. The outcome, or the first failure (rule, policy and
// request loaders pass theirs on; database failures are 500 "数据操作失败").
Result<DayOutcome> recompute_attendance_day(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id,
                                      std::string_view work_date);

// The same inside the caller's transaction, which already holds the employee-day lock of this day.
Result<DayOutcome> recompute_attendance_day_locked(db::Executor& tx, std::int32_t org_num, std::int32_t user_id,
                                             std::string_view work_date);

// Takes the employee-day lock inside the caller's transaction.
Result<void> lock_employee_day(db::Executor& tx, std::int32_t org_num, std::int32_t user_id,
                               std::string_view work_date);

}  // namespace tessaro::ta
