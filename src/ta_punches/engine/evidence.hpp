#pragma once
// The evidence record of an evaluated day: the rule and policy the verdict was made under, the states
// and counters, the explanation lines and every capture with its disposition, as one JSON object
// (keys in ascending byte order).

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "ta_punches/engine/away_segments.hpp"
#include "ta_punches/engine/day_frame.hpp"
#include "ta_punches/engine/records.hpp"

namespace tessaro::ta {

nlohmann::json build_evidence(const DayContext& day, const Coverage& coverage, const AwaySummary& away,
                              std::size_t raw_event_count, const DailyResult& result);

}  // namespace tessaro::ta
