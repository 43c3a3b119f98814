#pragma once
// Brings the stored day results of roster cells that a committed change touched up to date. Only
// days not after today (UTC+8) that already have a day result are evaluated again, each through the
// engine's own recompute (its own transaction under the employee-day lock, a locked month left as
// stored); days without a result are left to the engine's own evaluation.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/db/pool.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

// After the caller's commit, on the pool. Pairs of (employee, "YYYY-MM-DD"), duplicates allowed.
// Nothing reaches the caller: a failed query recomputes nothing, a failed day is skipped.
void recompute_schedule_days(const db::DbPool& pool, std::int32_t org_num,
                             const std::vector<std::pair<std::int32_t, std::string>>& days, const Clock& clock);

}  // namespace tessaro::ta
