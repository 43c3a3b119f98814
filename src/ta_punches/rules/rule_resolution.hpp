#pragma once
// The effective attendance rule of one employee for one work date, as the day recompute and the punch
// intake need it: the facts read from the current tables on every call (nothing is cached) and decided
// by the one rule resolver in its stored-day reading (a roster cell's custom window applies).

#include <cstdint>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "ta_punches/engine/records.hpp"

namespace tessaro::ta {

// One statement reads all five facts (department, group, roster cell, holiday, default shift), on a
// pooled connection without a transaction. A database failure is logged and answered
// 500 "数据操作失败"; no partial rule is returned.
Result<AttendanceRule> resolve_attendance_rule(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id,
                                               std::string_view work_date);
// The same reads on the caller's connection (inside its transaction).
Result<AttendanceRule> resolve_attendance_rule(db::Executor& tx, std::int32_t org_num, std::int32_t user_id,
                                               std::string_view work_date);

}  // namespace tessaro::ta
