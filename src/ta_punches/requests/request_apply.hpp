#pragma once
// How an approved attendance request takes effect on the attendance data: a make-up becomes a punch
// through the punch intake, every other kind recomputes the days it covers. It runs inside the
// transaction that marks the request approved, so the decision and its effect are stored together or
// not at all, and a caller that sees a failure can decide the request again.

#include <cstdint>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

// The request's own days (`first` to `last`, at most 61 of them) are recomputed in ascending order,
// each under its employee-day lock (which also holds the month's settlement lock shared; a locked
// month keeps its stored days). A make-up writes one punch at `start_at`, its sign-back confirmed.
// The first failure of the intake or of a recompute is the answer, and the caller rolls back.
Result<void> apply_approved_request(db::Executor& tx, std::string_view request_type, std::string_view sub_type,
                                    std::int64_t start_at, LocalDate first, LocalDate last, std::int32_t org_num,
                                    std::int32_t user_id);

}  // namespace tessaro::ta
