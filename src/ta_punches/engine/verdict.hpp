#pragma once
// Measuring the day against the shift and deciding it: lateness, early leaving, automatic overtime
// and work minutes under the organisation's work-hours mode, then the status, presence and settlement
// states with their explanation lines and anomaly words, by a fixed precedence: a day fully excused by
// approved requests, a rest day, a working day without captures, a working day with captures.

#include <cstdint>
#include <vector>

#include "ta_punches/engine/day_frame.hpp"
#include "ta_punches/engine/records.hpp"

namespace tessaro::ta {

void decide_day(const DayContext& day, const Coverage& coverage, const std::vector<Span>& presence,
                std::int32_t approved_overtime_minutes, DailyResult& out);

}  // namespace tessaro::ta
