#pragma once
// Away segments: how long an employee was away from the post between an exit capture and the entry
// that ended it (or until now, while still away), less the lunch break and the time approved leave,
// trip or field requests cover; whether that is abnormal; and the day's away figures and lines.

#include <cstdint>
#include <string>
#include <vector>

#include "ta_punches/engine/day_frame.hpp"
#include "ta_punches/engine/records.hpp"

namespace tessaro::ta {

// A run of exit captures: the first one opened it, later ones were folded into it.
struct ExitChain {
    std::size_t event = 0;  // index of the opening capture's event
    std::int64_t out_punch_id = 0;
    std::int64_t out_at = 0;
    std::int64_t latest_out_at = 0;
    std::int32_t folded_out_count = 0;
    std::string out_device_name;
    std::string source_type;
};

// The segment closed by an entry capture at `return_at`.
AwaySegment returned_segment(const DayContext& day, const ExitChain& chain, std::int64_t in_punch_id,
                             std::int64_t return_at, const std::string& in_device_name);
// The segment still open when the day's captures end during the shift, measured up to now.
AwaySegment open_segment(const DayContext& day, const ExitChain& chain);

struct AwaySummary {
    bool cumulative_abnormal = false;  // the daily threshold was reached
};

// Sums the segments into the result's away figures and appends their explanation lines and the
// anomaly word "away_exceeded".
AwaySummary summarize_away(const DayContext& day, DailyResult& out);

}  // namespace tessaro::ta
