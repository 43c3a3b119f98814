#pragma once
// The roster batch fill: the roster of many employees (picked by id, department and attendance group
// within the actor's scope, at most kMaxBatchEmployees) over a range of up to 63 dates, or up to 62
// chosen dates, filled by one mode (batch_cell_rules.hpp). A dry run answers the counts and a preview
// of the first 30 employees; a write stores every change with its undo snapshot in one transaction,
// under the organisation's roster lock and on cells read there FOR UPDATE, then evaluates the touched
// days again and writes the audit row "ta.schedule.batch".

#include <cstddef>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"
#include "ta_shifts/roster/bulk_input.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

// The employees one batch, one roster workbook, may hold; more are refused rather than cut.
inline constexpr std::size_t kMaxBatchEmployees = 5000;
inline constexpr ApiError kTooManyBatchEmployees{400, "所选员工超过 5000 人，请缩小部门、考勤组或员工范围后重试"};

Result<Json> apply_schedule_batch(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                  const BatchScheduleInput& input, const Clock& clock);

// POST /api/ta/schedules/batch
Result<http::Response> apply_schedule_batch_route(http::Request& req, const db::DbPool& pool, const Clock& clock);

}  // namespace tessaro::ta
