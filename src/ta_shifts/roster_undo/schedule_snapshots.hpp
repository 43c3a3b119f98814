#pragma once
// The undo snapshots of roster changes that write many cells at once (the batch fill, the workbook
// import): the roster rows a change replaced and the cells it wrote, kept as one row of
// attendance_native.schedule_batch_snapshots, and the writer that puts a snapshot's state back.
//
//     TRY(auto tx, pool.begin());
//     TRY(auto previous, load_schedule_rows(tx, org, keys));   // before the change writes
//     ... write the cells ...
//     TRY(auto id, save_schedule_batch_snapshot(tx, org, actor, summary, from, to, previous, keys));
//     TRY_DO(tx.commit());
//     recompute_schedule_days(pool, org, pairs_of(keys), clock);
//
// Which rows count as previous and which cells as applied is the caller's decision; the undo deletes
// every applied cell and then inserts every previous row, so a cell without a row before the change
// ends without one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::ta {

// One roster row without its id, organisation, writer, time and extra object.
struct ScheduleSnapshotRow {
    std::int32_t user_id = 0;
    std::string work_date;
    std::optional<std::int64_t> shift_id;
    bool is_rest_day = false;
    std::string source;
    std::string note;
    std::optional<std::int32_t> custom_start_minute;
    std::optional<std::int32_t> custom_end_minute;
    std::optional<std::int32_t> custom_flexible_minutes;
    std::optional<bool> custom_crosses_midnight;

    bool operator==(const ScheduleSnapshotRow&) const = default;
};

// One roster cell: employee and work date.
struct SnapshotKey {
    std::int32_t u = 0;
    std::string d;

    bool operator==(const SnapshotKey&) const = default;
};

// The snapshots kept per organisation; a save deletes the older ones.
inline constexpr std::size_t kKeptSnapshots = 20;

// The compact JSON lists as stored: objects with their keys in the order of the fields above.
std::string schedule_rows_json_text(const std::vector<ScheduleSnapshotRow>& rows);
std::string snapshot_keys_json_text(const std::vector<SnapshotKey>& keys);

// The stored lists read back: one array of objects whose keys are matched by name in any order
// (unknown keys skipped). A key given twice, a wrong type, a missing required key (every key of a
// row but the shift and the four custom values; both keys of a cell), a number out of its width,
// any other top-level value or text after the array fail the whole list.
std::optional<std::vector<ScheduleSnapshotRow>> deserialize_schedule_snapshot_row(std::string_view text);
std::optional<std::vector<SnapshotKey>> deserialize_snapshot_key(std::string_view text);

// The stored roster rows of the cells (cells without one give nothing), in the caller's transaction.
Result<std::vector<ScheduleSnapshotRow>> load_schedule_rows(db::Executor& tx, std::int32_t org_num,
                                                            const std::vector<SnapshotKey>& keys);

// Stores the snapshot in the caller's transaction and gives its id. A failed insert is 500
// "数据操作失败" (the caller rolls its change back). The prune of older snapshots runs under a
// savepoint: its failure is dropped and leaves the caller's change and the new snapshot to commit.
Result<std::int64_t> save_schedule_batch_snapshot(db::Executor& tx, std::int32_t org_num, std::int32_t actor_id,
                                                  std::string_view summary, std::string_view from_date,
                                                  std::string_view to_date,
                                                  const std::vector<ScheduleSnapshotRow>& previous_rows,
                                                  const std::vector<SnapshotKey>& applied_keys);

// Puts the state of a snapshot back in the caller's transaction: deletes the roster rows of every
// applied cell, then writes every previous row (its own source included, `actor_id` as the writer),
// both in statements of 2000 cells.
Result<void> revert_schedule_cells(db::Executor& tx, std::int32_t org_num, std::int32_t actor_id,
                                   const std::vector<ScheduleSnapshotRow>& previous_rows,
                                   const std::vector<SnapshotKey>& applied_keys);

// The statements of 2000 cells each.
inline constexpr std::size_t kRevertChunk = 2000;

}  // namespace tessaro::ta
