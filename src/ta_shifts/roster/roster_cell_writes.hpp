#pragma once
// The statements that the roster's bulk tools (batch fill, workbook import) share: the stored cells
// they decide on, and the set-based writes of their decisions. A writer that decides on stored cells
// takes the organisation's roster lock in its transaction first and reads the cells there FOR UPDATE,
// so that an edit committed meanwhile is what it decides on, and what its undo snapshot saves:
//
//     TRY(auto tx, pool.begin());
//     TRY_DO(lock_roster(tx, org));
//     TRY(auto stored, load_stored_cells_of_dates(tx, org, users, dates, RowLock::ForUpdate));
//     ... decide ...
//     TRY_DO(revert_schedule_cells(tx, org, actor, {}, cleared));   // the deletes
//     TRY_DO(upsert_roster_cells(tx, org, actor, "batch", upserts));
//     TRY(auto id, save_schedule_batch_snapshot(tx, ...));
//     TRY_DO(tx.commit());

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "ta_shifts/roster/batch_cell_rules.hpp"
#include "ta_shifts/roster_undo/schedule_snapshots.hpp"

namespace tessaro::ta {

// (employee, "YYYY-MM-DD") as a hash key.
struct CellKeyHash {
    std::size_t operator()(const std::pair<std::int32_t, std::string>& k) const {
        return std::hash<std::string>{}(k.second) * 31u + static_cast<std::size_t>(k.first);
    }
};
using StoredCells = std::unordered_map<std::pair<std::int32_t, std::string>, ScheduleSnapshotRow, CellKeyHash>;

enum class RowLock { None, ForUpdate };

inline constexpr ApiError kRosterBusy{409, "其他排班修改正在进行，请稍后重试"};

// The organisation's roster lock (db::LockScope::roster), waiting up to the lock time-out: 409
// kRosterBusy when another roster writer holds it that long, 500 for any other failure.
Result<void> lock_roster(db::Executor& tx, std::int32_t org_num);

// The stored cells of the employees on the listed dates, or within a range of dates (both ends
// included, compared as text).
Result<StoredCells> load_stored_cells_of_dates(db::Executor& ex, std::int32_t org_num,
                                               const std::vector<std::int32_t>& user_ids,
                                               const std::vector<std::string>& dates, RowLock lock);
Result<StoredCells> load_stored_cells_in_range(db::Executor& ex, std::int32_t org_num,
                                               const std::vector<std::int32_t>& user_ids, std::string_view first,
                                               std::string_view last, RowLock lock);

// Whether the stored cell holds the value (source and note are not compared).
bool stored_cell_equals(const ScheduleSnapshotRow& stored, const ScheduleCellValue& value);

// One cell to write: its value and its note ("" keeps the stored note of an existing row).
struct RosterUpsert {
    std::int32_t user_id = 0;
    std::string work_date;
    ScheduleCellValue value;
    std::string note;
};

// Written in statements of kUpsertChunk cells, in order, with the source word and the writer; a rest
// cell is written without a shift.
Result<void> upsert_roster_cells(db::Executor& tx, std::int32_t org_num, std::int32_t actor_id,
                                 std::string_view source, const std::vector<RosterUpsert>& cells);

inline constexpr std::size_t kUpsertChunk = 2000;

}  // namespace tessaro::ta
