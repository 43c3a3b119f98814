#pragma once
// Makes the stored punch-derived away events of one employee's work day match the away segments the
// day evaluation found: one row per segment, kept across recomputes while it starts at the same exit
// punch (so its id and notice stamp stay), and every other punch-derived row of the day removed.
// Rows opened by presence events are never touched.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "ta_punches/engine/records.hpp"

namespace tessaro::ta {

// One statement inside the caller's transaction (the day recompute's, under the employee-day lock);
// nothing at all when the organisation's away monitoring is off. A failure is logged and answered
// 500 "数据操作失败"; nothing of it is then written.
Result<void> store_away_segments(db::Executor& tx, std::int32_t org_num, std::int32_t user_id,
                                 std::string_view work_date, std::span<const AwaySegment> segments, bool enabled);

}  // namespace tessaro::ta
