#pragma once
// The evidence record of an evaluated day: the rule and policy the verdict was made under, the states
// and counters, the explanation lines and every capture with its disposition, written straight to
// its JSON text (keys in ascending byte order, as the document would list them).

#include <cstdint>
#include <string>

#include "ta_punches/engine/away_segments.hpp"
#include "ta_punches/engine/day_frame.hpp"
#include "ta_punches/engine/records.hpp"

namespace tessaro::ta {

void write_evidence(std::string& out, const DayContext& day, const Coverage& coverage, const AwaySummary& away,
                    std::size_t raw_event_count, const DailyResult& result);

}  // namespace tessaro::ta
