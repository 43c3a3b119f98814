#pragma once
// The manual review of a stored day result: an administrator sets the day's status by hand (or only
// notes a decision), which marks the record manually overridden, records the reviewer and note, raises
// the result version when the status changes, withdraws an employee's confirmed sign-back that no
// longer matches, appends the decision to the record's evidence and writes one review history row.
// A closed month is corrected only on explicit request by an administrator.
//
// The review writes under the employee-day lock that every recompute and punch of the day takes, and
// reads the record again there, locked, so a review and a recompute of one day never overwrite each
// other's work: each applies to what the other left.

#include <optional>
#include <string>
#include <tuple>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"

namespace tessaro::ta {

struct ReviewDailyInput {
    std::string action;  // mark_normal, mark_late, mark_missing, confirm_absent or keep_note, trimmed
    std::optional<std::string> note;
    std::optional<bool> allow_locked_correction;
    TESSARO_FIELDS(ReviewDailyInput, action, note, allow_locked_correction)
};

// POST /api/ta/daily/{id}/review: not read-only, and role level 1 or 2 or rule 33 or 36; the record's
// employee must be one the caller may act on. 404 "考勤日结记录不存在", 409 for a closed month without
// the correction, 400 "无效的复核动作"; a failed month lookup is 500 "数据操作失败".
Result<http::Response> review_daily_record(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
