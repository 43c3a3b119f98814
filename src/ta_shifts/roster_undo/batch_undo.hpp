#pragma once
// The undo of a batch roster change: the roster put back to the state its snapshot saved, the
// snapshot marked undone (once: a second undo, also one that overlaps the first, is refused), and the
// touched days that already have a day result evaluated again.

#include <cstdint>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

inline constexpr ApiError kSnapshotMissing{404, "未找到对应的排班批次快照"};
inline constexpr ApiError kSnapshotUndone{409, "该次批量排班已撤销，无需重复操作"};

struct BatchUndoOutcome {
    std::int64_t batch_id = 0;
    std::size_t restored = 0;        // saved rows written back
    std::size_t reverted_cells = 0;  // applied cells deleted
};

// The snapshot of the organisation with this id: 404 when there is none, 409 when it is already undone
// (also when another undo marks it first). The roster change and the mark commit together; the day
// recompute follows the commit. A snapshot list that cannot be read counts as empty.
Result<BatchUndoOutcome> undo_schedule_snapshot(const db::DbPool& pool, std::int32_t org_num, std::int32_t actor_id,
                                                std::int64_t batch_id, const Clock& clock);

// POST /api/ta/schedules/batches/{id}/undo, with the writer test of the roster and the audit row
// "ta.schedule.undo".
Result<http::Response> undo_schedule_batch(http::Request& req, const db::DbPool& pool, const Clock& clock);

}  // namespace tessaro::ta
