#pragma once
// The console's JSON of a day recompute's outcome: for a written day its status, states, version and
// figures (16 keys); for a locked month the stored status and figures with "locked": true and
// "created": false (11 keys).

#include "core/json.hpp"
#include "ta_punches/engine/day_outcome.hpp"

namespace tessaro::ta {

Json day_outcome_json(const DayOutcome& day);

}  // namespace tessaro::ta
