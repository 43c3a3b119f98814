#pragma once
// The day evaluation: one employee's work day decided from the effective rule, the organisation's
// away policy, every punch of the day, the approved requests that touch it and the moment taken as
// now. Pure: it reads no database, clock or global, never fails, and leaves its inputs unchanged, so
// the same inputs always give the same result.

#include <cstdint>
#include <span>
#include <string_view>

#include "ta_punches/engine/away_policy.hpp"
#include "ta_punches/engine/records.hpp"

namespace tessaro::ta {

// Whether the result carries its evidence record. A caller that shows none (the daily board) may
// leave it out; the result is otherwise the same.
enum class WithEvidence { yes, no };

// `today` is the local date of the evaluation moment (the rules simulation may pass another one);
// the punches may come in any order.
DailyResult evaluate_attendance_day(const AttendanceRule& rule, const AwayPolicy& policy, std::string_view work_date,
                                    std::string_view today, std::int64_t now, std::span<const EnginePunch> punches,
                                    std::span<const ApprovedExcuse> excuses, std::int32_t approved_overtime_minutes,
                                    WithEvidence evidence = WithEvidence::yes);

}  // namespace tessaro::ta
