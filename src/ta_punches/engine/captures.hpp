#pragma once
// Capture classification: the day's punches sorted by time, kept or left out by the shift's capture
// window, and read as arrival, sign-out, exits and returns, short bounces and folded duplicates. Every
// capture keeps an event with its disposition and a Chinese reason; away segments are built on the way.

#include <span>
#include <vector>

#include "ta_punches/engine/day_frame.hpp"
#include "ta_punches/engine/records.hpp"

namespace tessaro::ta {

// Fills the result's events, arrival and sign-out, counters and away segments; returns the stretches
// during which the employee was present.
std::vector<Span> classify_captures(const DayContext& day, std::span<const EnginePunch> punches, DailyResult& out);

}  // namespace tessaro::ta
