#pragma once
// The day engine figures: days evaluated per second on one core, from the day engine's
// micro-benchmark (its median of the run's rounds), for days of a few to many captures.

#include "driver/group.hpp"

namespace tessaro::bench {

// "engine.<benchmark>_<captures>" per day size, each against the smallest day of its benchmark
// scaled by the number of captures (the ratio 1 is growth linear in captures).
FigureGroup engine_figures();

}  // namespace tessaro::bench
